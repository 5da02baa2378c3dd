/*
 * Reads an H.264 Annex B byte stream into a Clip. nalUnits splits the stream at start codes.
 * parseClip keeps the first SPS and PPS and gathers slice NAL units into pictures, starting at the
 * first IDR. spsPictureSize decodes the SPS to get the cropped picture size. Pictures are stored
 * in Clip::data as NAL units without start codes, and each unit records its offset, total size and
 * slice lengths.
 */
#include "camsim/clip.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace camsim {

namespace {

// Reads Exp-Golomb coded fields from RBSP bytes (emulation prevention removed).
class BitReader {
 public:
  explicit BitReader(std::vector<uint8_t> rbsp) : bytes_(std::move(rbsp)) {}

  bool ok() const { return ok_; }

  uint32_t bit() {
    // Reading past the end marks the reader failed and yields zero bits, so callers check ok()
    // once after all fields instead of after each one.
    if (pos_ >= bytes_.size() * 8) {
      ok_ = false;
      return 0;
    }
    uint32_t b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
    ++pos_;
    return b;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    while (n-- > 0) v = (v << 1) | bit();
    return v;
  }
  // Example: the bits 00101 give two zeros, then bits(2) reads 01, so the value is 3 + 1 = 4. More
  // than 31 leading zeros cannot fit in 32 bits and fail.
  uint32_t ue() {
    int zeros = 0;
    while (ok_ && bit() == 0) {
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    return (1u << zeros) - 1 + bits(zeros);
  }
  int32_t se() {
    uint32_t k = ue();
    // Maps 1, 2, 3, 4 to 1, -1, 2, -2, and 0 to 0.
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// NAL unit payload (after the header byte) with 00 00 03 sequences undone.
std::vector<uint8_t> rbspOf(const uint8_t* nal, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  // Starts at 1 to skip the NAL header byte. Example: 00 00 03 01 becomes 00 00 01, and the zero
  // count restarts after a removed 03.
  for (size_t i = 1; i < size; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    out.push_back(nal[i]);
  }
  return out;
}

bool hasChromaInfo(uint32_t profile) {
  // These are the profile_idc values whose SPS carries chroma_format_idc, the bit depths and the
  // scaling-matrix flag before log2_max_frame_num.
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// Splits Annex B bytes at start codes (00 00 01, with any leading zeros).
std::vector<std::pair<size_t, size_t>> nalUnits(const uint8_t* p, size_t n) {
  std::vector<std::pair<size_t, size_t>> units;
  // SIZE_MAX marks that no start code has been seen yet, so bytes before the first one are
  // ignored.
  size_t start = SIZE_MAX;
  size_t i = 0;
  while (i + 2 < n) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        while (end > start && p[end - 1] == 0) --end;  // trailing zeros belong to the next start code
        // Each entry is the offset just past the start code and the unit's length.
        units.emplace_back(start, end - start);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // The last unit runs to the end of the buffer with any trailing zeros kept; a start code right
  // at the end gives no unit.
  if (start != SIZE_MAX && start < n) units.emplace_back(start, n - start);
  return units;
}

}  // namespace

size_t Clip::keyFrames() const {
  size_t n = 0;
  // The bool idr adds as 0 or 1.
  for (const auto& u : units) n += u.idr;
  return n;
}

bool spsPictureSize(const std::vector<uint8_t>& sps, int& width, int& height) {
  // Fewer than four bytes cannot hold the header byte, profile, constraint flags and level.
  if (sps.size() < 4) return false;
  // sps includes its NAL header byte, which rbspOf skips.
  BitReader r(rbspOf(sps.data(), sps.size()));
  uint32_t profile = r.bits(8);
  r.bits(16);  // constraint flags, level
  r.ue();      // seq_parameter_set_id
  uint32_t chroma = 1;
  if (hasChromaInfo(profile)) {
    chroma = r.ue();
    if (chroma == 3) r.bit();  // separate_colour_plane_flag
    r.ue();
    r.ue();    // bit depths
    r.bit();   // qpprime_y_zero_transform_bypass_flag
    if (r.bit()) return false;  // scaling matrices are not handled
  }
  r.ue();  // log2_max_frame_num_minus4
  uint32_t pocType = r.ue();
  if (pocType == 0) {
    // log2_max_pic_order_cnt_lsb_minus4.
    r.ue();
  } else if (pocType == 1) {
    // Reads delta_pic_order_always_zero_flag, then two offsets and the cycle length; the cycle is
    // capped at 255 entries.
    r.bit();
    r.se();
    r.se();
    uint32_t cycle = r.ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) r.se();
  }
  r.ue();   // max_num_ref_frames
  r.bit();  // gaps_in_frame_num_value_allowed_flag
  uint32_t widthMbs = r.ue() + 1;
  uint32_t heightUnits = r.ue() + 1;
  uint32_t frameMbsOnly = r.bit();
  // mb_adaptive_frame_field_flag, present only when frame_mbs_only_flag is 0.
  if (!frameMbsOnly) r.bit();
  r.bit();  // direct_8x8_inference_flag
  uint32_t cropL = 0, cropR = 0, cropT = 0, cropB = 0;
  if (r.bit()) {
    cropL = r.ue();
    cropR = r.ue();
    cropT = r.ue();
    cropB = r.ue();
  }
  if (!r.ok()) return false;
  // Crop offsets count in chroma units. Example for 1080p in 4:2:0: 120 macroblocks give a width
  // of 1920, and 68 map units give 1088 rows; a bottom crop of 4 removes 2 × 4 rows, leaving 1080.
  uint32_t unitX = (chroma == 1 || chroma == 2) ? 2 : 1;
  uint32_t unitY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
  width = static_cast<int>(widthMbs * 16 - unitX * (cropL + cropR));
  height = static_cast<int>((2 - frameMbsOnly) * heightUnits * 16 - unitY * (cropT + cropB));
  // Only a positive width and height is accepted.
  return width > 0 && height > 0;
}

bool parseClip(const uint8_t* bytes, size_t size, Clip& out, std::string& error) {
  // The output is reset first, so nothing from an earlier clip survives; after a failure it holds
  // whatever was gathered.
  out = Clip();
  for (auto [start, len] : nalUnits(bytes, size)) {
    if (len == 0) continue;
    const uint8_t* nal = bytes + start;
    uint8_t type = nal[0] & 0x1F;
    // Only the first SPS and PPS are kept. Later ones, and NAL types other than 1 and 5, are not
    // stored in data.
    if (type == 7 && out.sps.empty()) {
      out.sps.assign(nal, nal + len);
    } else if (type == 8 && out.pps.empty()) {
      out.pps.assign(nal, nal + len);
    } else if (type == 1 || type == 5) {
      // Decodes only the first 16 bytes, which is enough for first_mb_in_slice, the first
      // slice-header field; a value of 0 starts a new picture.
      BitReader r(rbspOf(nal, std::min<size_t>(len, 16)));
      const bool firstSlice = r.ue() == 0;
      if (firstSlice) {
        // Non-IDR pictures before the first IDR are dropped, so the stored data starts on a key
        // frame.
        if (out.units.empty() && type != 5) continue;  // start at the first IDR
        // A new unit starts at the current end of data; its size grows as its slices are appended.
        out.units.push_back({out.data.size(), 0, type == 5, {}});
      } else if (out.units.empty()) {
        continue;  // a later slice of a picture that was dropped
      }
      ClipUnit& unit = out.units.back();
      unit.size += len;
      unit.slices.push_back(len);
      out.data.insert(out.data.end(), nal, nal + len);
    }
  }
  if (out.sps.empty() || out.pps.empty()) {
    error = "clip has no SPS or no PPS";
    return false;
  }
  if (out.units.empty()) {
    error = "clip has no IDR slice";
    return false;
  }
  // An unreadable SPS leaves width and height at 0 but still accepts the clip, and defaultSetup
  // then falls back to 1920x1080.
  if (!spsPictureSize(out.sps, out.width, out.height)) out.width = out.height = 0;
  return true;
}

bool loadClip(const std::string& path, Clip& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open clip " + path;
    return false;
  }
  // Reads the whole file into memory at once.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!parseClip(bytes.data(), bytes.size(), out, error)) {
    // Parse errors are prefixed with the path.
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace camsim
