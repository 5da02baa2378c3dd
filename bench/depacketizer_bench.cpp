// Throughput of the interleaved RTP parser and H.264 access-unit assembler on
// a recorded camera stream, beside memcpy of the same bytes in 64 KiB pieces.
//
// Four recordings are built in memory, as a camera sends them after PLAY:
//   0  the largest one-slice H.264 clip in testdata/, one slice per access unit;
//   1  a synthetic stream of 1080p-sized access units (150 KB key frames,
//      35 KB others, 100 units);
//   2  recording 0 as other senders packetize it: a slice that fits one packet
//      as a single NAL unit packet, SPS and PPS in-band (single NAL unit
//      packets) before every key frame;
//   3  the same with SPS and PPS in one STAP-A;
//   4  recording 0 with an access unit delimiter (a single NAL unit packet)
//      first in every access unit: the SDP's SPS and PPS go behind it;
//   5  recording 0 without the marker bit, a new RTP timestamp per access
//      unit: each ends when the next one's first packet arrives (the last
//      one of a pass with the first packet of the next).
// Video goes as FU-A fragments of at most 1,400 bytes (0 and 1, and the larger
// slices of 2 and 3) with the camera's 16-byte header extension and the marker
// on each unit's last packet (but in 5), audio as 160-byte packets on channel
// 2, two per video frame.
//
// Parse            parseInterleaved over the recording in pieces of at most
//                  64 KiB, as the receive pass runs it over the transfer buffer.
// ReceiveTail      the same bytes through takeReceived: copied into the
//                  transfer buffer first, as recv does, then parsed.
// Memcpy           the same bytes copied in 64 KiB pieces into one buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "delivery/host_channel.h"
#include "media/pixelpro_camera.h"
#include "hostdoc/plugin_instance.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t maxFragment = 1400;
constexpr size_t audioPayload = 160;
constexpr uint32_t pieceSize = pixelproCamera::transferBufferSize - 1;

struct recording {
  std::string source;     // what it was built from, or why it could not be
  bytes stream;           // interleaved frames
  bytes parameterSets;    // Annex B SPS and PPS, as the SDP would give them
  size_t accessUnits = 0;
  size_t pending = 0;     // access units still being assembled when a run of passes ends
};

class streamWriter {
 public:
  explicit streamWriter(bytes& out) : out_(out) {}

  // The RTP timestamp of the packets that follow, and whether a unit's last
  // packet carries the marker bit.
  void timestamp(uint32_t value) { timestamp_ = value; }
  void markers(bool on) { markers_ = on; }

  // One packet holding `payload` whole: a single NAL unit or a STAP-A.
  void whole(const uint8_t* payload, size_t size, bool marker) {
    const uint8_t extension[16] = {0xAB, 0xAC, 0, 3, 17, 4, 0, 0, 0, 0, 18, 2, 0, 0, 0, 0};
    header(0, marker && markers_, videoSequence_++, 0x1D2C3B4A, 12 + 16 + size, true);
    out_.insert(out_.end(), extension, extension + 16);
    out_.insert(out_.end(), payload, payload + size);
  }

  void video(const uint8_t* nal, size_t size) {
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0x60) | 28);
    for (size_t at = 1; at < size;) {
      size_t chunk = std::min(size - at, maxFragment);
      bool first = at == 1, last = at + chunk == size;
      uint8_t fu = static_cast<uint8_t>((nal[0] & 0x1F) | (first ? 0x80 : 0) | (last ? 0x40 : 0));
      // Extension: motion element (type 17, n 4) and alarm element (type 18, n 2).
      const uint8_t extension[16] = {0xAB, 0xAC, 0, 3, 17, 4, 0, 0, 0, 0, 18, 2, 0, 0, 0, 0};
      header(0, last && markers_, videoSequence_++, 0x1D2C3B4A, 12 + 16 + 2 + chunk, true);
      out_.insert(out_.end(), extension, extension + 16);
      out_.push_back(indicator);
      out_.push_back(fu);
      out_.insert(out_.end(), nal + at, nal + at + chunk);
      at += chunk;
    }
  }

  void audio() {
    header(2, false, audioSequence_++, 0x5A6B7C8D, 12 + audioPayload, false);
    for (size_t i = 0; i < audioPayload; ++i) out_.push_back(static_cast<uint8_t>(0xD5 ^ i));
  }

 private:
  void header(uint8_t channel, bool marker, uint16_t sequence, uint32_t ssrc, size_t length, bool extension) {
    const uint8_t frame[16] = {'$', channel, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                               static_cast<uint8_t>(0x80 | (extension ? 0x10 : 0)),
                               static_cast<uint8_t>((marker ? 0x80 : 0) | (channel == 0 ? 96 : 0)),
                               static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence),
                               static_cast<uint8_t>(timestamp_ >> 24), static_cast<uint8_t>(timestamp_ >> 16),
                               static_cast<uint8_t>(timestamp_ >> 8), static_cast<uint8_t>(timestamp_),
                               static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                               static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
    out_.insert(out_.end(), frame, frame + sizeof frame);
  }

  bytes& out_;
  uint32_t timestamp_ = 0;
  bool markers_ = true;
  uint16_t videoSequence_ = 0;
  uint16_t audioSequence_ = 0;
};

void appendAnnexB(bytes& to, const uint8_t* nal, size_t size) {
  const uint8_t startCode[4] = {0, 0, 0, 1};
  to.insert(to.end(), startCode, startCode + 4);
  to.insert(to.end(), nal, nal + size);
}

// NAL units of an Annex B file, without their start codes.
std::vector<std::pair<size_t, size_t>> nalUnits(const bytes& file) {
  std::vector<std::pair<size_t, size_t>> units;
  size_t begin = 0;
  bool inUnit = false;
  for (size_t i = 0; i + 3 <= file.size(); ++i) {
    if (file[i] == 0 && file[i + 1] == 0 && file[i + 2] == 1) {
      if (inUnit) {
        size_t end = i;
        while (end > begin && file[end - 1] == 0) --end;
        units.push_back({begin, end - begin});
      }
      begin = i + 3;
      inUnit = true;
      i += 2;
    }
  }
  if (inUnit && begin < file.size()) units.push_back({begin, file.size() - begin});
  return units;
}

// How recording 0's slices and parameter sets go into packets.
enum class packetization { fuA, singleNal, stapA, delimiterFirst, timestampEnded };

recording fromClip(packetization mode) {
  recording r;
  std::filesystem::path chosen;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(VARNHOLT_TESTDATA_DIR, error)) {
    if (entry.path().extension() != ".h264") continue;
    if (entry.path().filename().string().find("slices") != std::string::npos) continue;
    if (chosen.empty() || entry.file_size() > std::filesystem::file_size(chosen)) chosen = entry.path();
  }
  if (chosen.empty()) {
    r.source = "no .h264 clip in testdata";
    return r;
  }
  std::ifstream in(chosen, std::ios::binary);
  bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  streamWriter writer(r.stream);
  writer.markers(mode != packetization::timestampEnded);
  const uint8_t delimiter[] = {0x09, 0xF0};
  bytes sps, pps;
  for (auto [offset, size] : nalUnits(file)) {
    if (size < 2) continue;
    const uint8_t* nal = file.data() + offset;
    uint8_t type = nal[0] & 0x1F;
    if (type == 7 && sps.empty()) sps.assign(nal, nal + size), appendAnnexB(r.parameterSets, nal, size);
    if (type == 8 && pps.empty()) pps.assign(nal, nal + size), appendAnnexB(r.parameterSets, nal, size);
    if (type != 1 && type != 5) continue;
    if (mode == packetization::timestampEnded) writer.timestamp(static_cast<uint32_t>(r.accessUnits * 3600));
    if (mode == packetization::delimiterFirst) writer.whole(delimiter, sizeof delimiter, false);
    if (type == 5 && mode == packetization::singleNal) {
      writer.whole(sps.data(), sps.size(), false);
      writer.whole(pps.data(), pps.size(), false);
    } else if (type == 5 && mode == packetization::stapA) {
      bytes aggregate = {24};
      for (const bytes* unit : {&sps, &pps}) {
        aggregate.push_back(static_cast<uint8_t>(unit->size() >> 8));
        aggregate.push_back(static_cast<uint8_t>(unit->size()));
        aggregate.insert(aggregate.end(), unit->begin(), unit->end());
      }
      writer.whole(aggregate.data(), aggregate.size(), false);
    }
    if ((mode == packetization::singleNal || mode == packetization::stapA) && size <= maxFragment + 2) {
      writer.whole(nal, size, true);
    } else {
      writer.video(nal, size);
    }
    writer.audio();
    writer.audio();
    ++r.accessUnits;
  }
  r.source = chosen.filename().string() + (mode == packetization::singleNal        ? " single NAL"
                                            : mode == packetization::stapA          ? " STAP-A"
                                            : mode == packetization::delimiterFirst ? " AUD first"
                                            : mode == packetization::timestampEnded ? " timestamp-ended"
                                                                                    : "");
  r.pending = mode == packetization::timestampEnded ? 1 : 0;
  return r;
}

recording synthetic() {
  recording r;
  r.source = "synthetic 1080p-sized units";
  const uint8_t sps[] = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0x84};
  const uint8_t pps[] = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
  appendAnnexB(r.parameterSets, sps, sizeof sps);
  appendAnnexB(r.parameterSets, pps, sizeof pps);
  streamWriter writer(r.stream);
  uint32_t noise = 0x12345678;
  for (int unit = 0; unit < 100; ++unit) {
    bool key = unit % 25 == 0;
    bytes nal(key ? 150000 : 35000);
    nal[0] = key ? 0x65 : 0x41;
    for (size_t i = 1; i < nal.size(); ++i) {
      noise = noise * 1664525 + 1013904223;
      nal[i] = static_cast<uint8_t>(noise >> 24);
    }
    writer.video(nal.data(), nal.size());
    writer.audio();
    writer.audio();
    ++r.accessUnits;
  }
  return r;
}

const recording& recordingFor(int64_t index) {
  static const recording clip = fromClip(packetization::fuA);
  static const recording made = synthetic();
  static const recording single = fromClip(packetization::singleNal);
  static const recording aggregated = fromClip(packetization::stapA);
  static const recording delimited = fromClip(packetization::delimiterFirst);
  static const recording unmarked = fromClip(packetization::timestampEnded);
  const recording* all[] = {&clip, &made, &single, &aggregated, &delimited, &unmarked};
  return *all[index];
}

// The host: takes every record and counts the video frames.
size_t videoFrames = 0;
int32_t countingHost(void* record, void*) {
  // Kind is a little-endian u32 at offset 32; video frames are kind 1.
  const uint8_t* kind = static_cast<const uint8_t*>(record) + 32;
  videoFrames += kind[0] == recordVideoFrame && kind[1] == 0;
  return 0;
}

// The camera's settings: the defaults, named for the log lines.
cameraSettings benchSettings() {
  cameraSettings settings;
  settings.name = "Bench";
  return settings;
}

// A camera whose session has reached the interleaved frames.
void startPlaying(pixelproCamera& camera, const recording& r) {
  camera.TEST_assumePlaying("1");
  camera.TEST_depacketizer().TEST_assumeParameterSets(r.parameterSets);
}

bool prepare(benchmark::State& state, const recording& r) {
  if (r.stream.empty()) {
    state.SkipWithError(r.source.c_str());
    return false;
  }
  state.SetLabel(r.source);
  setHostCallback(countingHost);
  videoFrames = 0;
  return true;
}

void finish(benchmark::State& state, const recording& r, bool checkFrames) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.stream.size()));
  if (!checkFrames) return;
  // Every access unit of every pass must have reached the host (but the one
  // a timestamp-ended recording still assembles at the end).
  double perPass = static_cast<double>(videoFrames) / static_cast<double>(state.iterations());
  state.counters["frames/pass"] = perPass;
  if (videoFrames + r.pending != state.iterations() * r.accessUnits) state.SkipWithError("access units were lost");
}

void Parse(benchmark::State& state) {
  const recording& r = recordingFor(state.range(0));
  if (!prepare(state, r)) return;
  pixelproCamera camera(1, instance().typeWord(), benchSettings());
  startPlaying(camera, r);
  for (auto _ : state) {
    camera.TEST_depacketizer().TEST_restartSequence();  // each pass starts the recording's sequence afresh
    const uint8_t* at = r.stream.data();
    size_t left = r.stream.size();
    while (left > 0) {
      const parseResult result = camera.parseInterleaved(at, static_cast<uint32_t>(std::min<size_t>(left, pieceSize)));
      const uint32_t consumed = result.consumed;
      if (result.ended || consumed == 0) {
        state.SkipWithError("the parser refused the recording");
        return;
      }
      at += consumed;
      left -= consumed;
    }
  }
  finish(state, r, true);
}

void ReceiveTail(benchmark::State& state) {
  const recording& r = recordingFor(state.range(0));
  if (!prepare(state, r)) return;
  pixelproCamera camera(1, instance().typeWord(), benchSettings());
  startPlaying(camera, r);
  for (auto _ : state) {
    camera.TEST_depacketizer().TEST_restartSequence();
    size_t offset = 0;
    while (offset < r.stream.size()) {
      uint32_t piece = static_cast<uint32_t>(std::min<size_t>(r.stream.size() - offset, pieceSize));
      uint32_t taken = camera.takeReceived(r.stream.data() + offset, piece);
      if (!camera.session().playDone() || taken == 0) {
        state.SkipWithError("the parser refused the recording");
        return;
      }
      offset += taken;
    }
  }
  finish(state, r, true);
}

void Memcpy(benchmark::State& state) {
  const recording& r = recordingFor(state.range(0));
  if (!prepare(state, r)) return;
  bytes sink(pixelproCamera::transferBufferSize);
  for (auto _ : state) {
    for (size_t offset = 0; offset < r.stream.size(); offset += pieceSize) {
      size_t piece = std::min<size_t>(r.stream.size() - offset, pieceSize);
      std::memcpy(sink.data(), r.stream.data() + offset, piece);
      benchmark::DoNotOptimize(sink.data());
      benchmark::ClobberMemory();
    }
  }
  finish(state, r, false);
}

BENCHMARK(Memcpy)->DenseRange(0, 5);
BENCHMARK(Parse)->DenseRange(0, 5);
BENCHMARK(ReceiveTail)->DenseRange(0, 5);

}  // namespace
