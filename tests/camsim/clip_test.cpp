// Reading an Annex B clip into parameter sets and one slice per access unit.
#include "camsim/clip.h"

#include <gtest/gtest.h>

namespace camsim_test {
namespace {

TEST(ClipTest, CommittedClipIsOneSlicePerFrameWithAKeyFrameEverySecond) {
  camsim::Clip clip;
  std::string error;
  ASSERT_TRUE(camsim::loadClip(CAMSIM_TEST_CLIP, clip, error)) << error;
  EXPECT_EQ(clip.width, 320);
  EXPECT_EQ(clip.height, 240);
  ASSERT_EQ(clip.units.size(), 100u);
  EXPECT_EQ(clip.keyFrames(), 4u);
  for (size_t i = 0; i < clip.units.size(); ++i) {
    EXPECT_EQ(clip.units[i].idr, i % 25 == 0) << i;
    EXPECT_EQ(clip.unitData(i)[0] & 0x1F, clip.units[i].idr ? 5 : 1) << i;
  }
  EXPECT_EQ(clip.sps[0] & 0x1F, 7);
  EXPECT_EQ(clip.pps[0] & 0x1F, 8);
  EXPECT_EQ(clip.sps[1], 66) << "baseline profile";
}

// Hand-made streams: the first slice header field, first_mb_in_slice, is the
// Exp-Golomb code at the start of the slice data (0x80: "1" = 0, 0x40: "010" = 1).
TEST(ClipTest, SplitsAnnexBAndRefusesWhatCannotBeStreamed) {
  const std::vector<uint8_t> sps = {0x67, 0x42, 0xC0, 0x0D, 0xD9, 0x01, 0x41, 0xFB, 0x01, 0x10};
  auto stream = [&](std::initializer_list<std::vector<uint8_t>> nals, bool withSps = true,
                    bool withPps = true) {
    std::vector<uint8_t> out;
    auto put = [&](const std::vector<uint8_t>& nal, bool longCode) {
      if (longCode) out.push_back(0);
      out.insert(out.end(), {0, 0, 1});
      out.insert(out.end(), nal.begin(), nal.end());
    };
    put({0x09, 0xF0}, true);  // access unit delimiter: dropped
    if (withSps) put(sps, true);
    if (withPps) put({0x68, 0xCE, 0x3C, 0x80}, false);
    put({0x06, 0x05, 0x01, 0x80}, false);  // SEI: dropped
    for (const auto& nal : nals) put(nal, false);
    return out;
  };
  const std::vector<uint8_t> idr = {0x65, 0x88, 0x84, 0x21};
  const std::vector<uint8_t> p = {0x41, 0x9A, 0x02, 0x00};
  const std::vector<uint8_t> secondSlice = {0x41, 0x40, 0x02};
  const std::vector<uint8_t> secondIdrSlice = {0x65, 0x40, 0x84};

  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t units;          // 0: refused
    const char* message;   // part of the error when refused
    std::vector<size_t> lastSlices = {4};  // slice sizes of the last picture
  };
  const Row rows[] = {
      {"idr then p", stream({idr, p, p}), 3, ""},
      {"leading p slices dropped", stream({p, p, idr, p}), 2, ""},
      {"no sps", stream({idr}, false, true), 0, "no SPS"},
      {"no pps", stream({idr}, true, false), 0, "no PPS"},
      {"no idr", stream({p, p}), 0, "no IDR"},
      // Later slices join their picture, and go with it when it is dropped.
      {"slices of one picture", stream({p, secondSlice, idr, secondIdrSlice, p, secondSlice, secondSlice}), 2, "",
       {3, 3, 3}},  // the p slice's trailing zero goes with the next start code
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    camsim::Clip clip;
    std::string error;
    bool ok = camsim::parseClip(row.bytes.data(), row.bytes.size(), clip, error);
    EXPECT_EQ(ok, row.units > 0) << error;
    if (!ok) {
      EXPECT_NE(error.find(row.message), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(clip.units.size(), row.units);
    EXPECT_TRUE(clip.units[0].idr);
    EXPECT_EQ(std::vector<uint8_t>(clip.unitData(0), clip.unitData(0) + clip.units[0].slices[0]), idr);
    EXPECT_EQ(clip.units.back().slices, row.lastSlices);
    for (const camsim::ClipUnit& unit : clip.units) {
      size_t sum = 0;
      for (size_t slice : unit.slices) sum += slice;
      EXPECT_EQ(sum, unit.size);
    }
    EXPECT_EQ(clip.sps, sps);
    EXPECT_EQ(clip.pps, (std::vector<uint8_t>{0x68, 0xCE, 0x3C, 0x80}));
  }
}

}  // namespace
}  // namespace camsim_test
