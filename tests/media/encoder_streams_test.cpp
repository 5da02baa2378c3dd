// What camera encoders and RTP senders outside the family send, through the
// depacketizer: access unit delimiters, SEI before the SPS, no marker bit,
// RTP padding and CSRC lists, parameter sets that change in-band, NAL unit
// types no access unit holds. Each stream's exact access units, frame types
// and log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostdoc/plugin_instance.h"
#include "media/media_streams.h"
#include "media/pixelpro_camera.h"
#include "testhost/driven_clock.h"
#include "testhost/recording_host.h"

using namespace mediatest;
using testhost::record;

namespace {

const bytes aud = {0x09, 0xF0};
const bytes sei = {0x06, 0x05, 0x01, 0x80};
const bytes idr = {0x65, 0x88, 0x84, 0x21, 0x3C};
const bytes slice = {0x41, 0x9A, 0x02, 0x77};
// The parameter sets of a picture size the operator changed to.
const bytes sps2 = {0x67, 0x42, 0xC0, 0x0D, 0xD9, 0x02, 0x83, 0xF2};
const bytes pps2 = {0x68, 0xCE, 0x3C, 0x80, 0x11};

bytes withSize(const bytes& unit) {
  bytes b = {static_cast<uint8_t>(unit.size() >> 8), static_cast<uint8_t>(unit.size())};
  append(b, unit);
  return b;
}
bytes stap(const std::vector<bytes>& units) {
  bytes b = {0x18};
  for (const bytes& u : units) append(b, withSize(u));
  return b;
}
// The NAL unit as FU-A fragments.
std::vector<bytes> fu(const bytes& unit, size_t parts) {
  return fuA(unit[0], bytes(unit.begin() + 1, unit.end()), parts);
}
std::vector<bytes> withForbiddenBit(std::vector<bytes> fragments) {
  for (bytes& f : fragments) f[0] |= 0x80;
  return fragments;
}
std::vector<bytes> join(std::vector<std::vector<bytes>> lists) {
  std::vector<bytes> all;
  for (auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

struct picture {
  uint32_t timestamp;
  std::vector<bytes> payloads;  // one RTP packet each
};

// How the sender frames every packet of a stream.
struct framing {
  bool marker = true;  // on each picture's last packet
  uint8_t padding = 0;
  uint8_t csrcs = 0;
  bool extension = false;  // the camera's motion element, after the CSRC list
};

struct delivered {
  bytes unit;
  int frameType;
};

class encoderStreams : public ::testing::Test {
 protected:
  void SetUp() override { installRecorder(); }

  void play(bool sdpSets) {
    camera.resetStream(false);
    startPlaying(camera, sdpSets);
    testhost::recorder::get().clear();
  }
  bytes stream(const std::vector<picture>& pictures, const framing& f = {}) {
    bytes all;
    for (const picture& p : pictures) {
      for (size_t i = 0; i < p.payloads.size(); ++i) {
        rtpPacket packet;
        packet.sequence = sequence++;
        packet.timestamp = p.timestamp;
        packet.marker = f.marker && i + 1 == p.payloads.size();
        packet.padding = f.padding;
        packet.csrcCount = f.csrcs;
        packet.extension = f.extension;
        packet.elements = {17, 4, 0, 0, 0, 5};
        packet.payload = p.payloads[i];
        append(all, interleaved(packet));
      }
    }
    return all;
  }
  // Fed one interleaved frame at a time: the stream may be larger than the
  // transfer buffer.
  void feedEach(const bytes& all) {
    for (size_t at = 0; at + 4 <= all.size();) {
      const size_t end = at + 4 + (all[at + 2] << 8 | all[at + 3]);
      feed(camera, bytes(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(end)));
      at = end;
    }
  }
  std::vector<delivered> video() const {
    std::vector<delivered> all;
    for (const record& r : records(1)) all.push_back({r.data, r.frameType()});
    return all;
  }
  void expectVideo(const std::vector<delivered>& expected) const {
    const std::vector<delivered> got = video();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].unit, expected[i].unit) << "access unit " << i;
      EXPECT_EQ(got[i].frameType, expected[i].frameType) << "access unit " << i;
    }
  }
  std::vector<std::string> logs() const { return testhost::recorder::get().logLines(); }
  bool connected() const {
    for (const record& r : records(4)) {
      if (r.text().find("Connected=\"1\"") != std::string::npos) return true;
    }
    return false;
  }
  bool ended() const { return !camera.session().playDone(); }

  testhost::drivenClock clock;
  pixelproCamera camera{3, instance().typeWord(), settingsFor("Lobby")};
  uint16_t sequence = 40;
};

TEST_F(encoderStreams, EachEncoderBehaviourGivesThePicturesItSent) {
  const bytes sps = sampleSps(), pps = samplePps();
  struct row {
    const char* name;
    bool sdpSets;
    std::vector<picture> pictures;
    framing f;
    std::vector<delivered> expected;
    std::vector<std::string> logs;
  } rows[] = {
      {"the family's framing", true,
       {{0, fu(idr, 3)}, {3600, fu(slice, 2)}},
       {},
       {{annexB({sps, pps, idr}), 1}, {annexB({slice}), 2}},
       {}},
      {"delimiter first, sets in-band and in the SDP: nothing added", true,
       {{0, {aud, sps, pps, sei, idr}}, {3600, {aud, slice}}},
       {},
       {{annexB({aud, sps, pps, sei, idr}), 1}, {annexB({aud, slice}), 2}},
       {}},
      {"delimiter first, sets in a STAP-A with it", false,
       {{0, join({{stap({aud, sps, pps, sei})}, fu(idr, 2)})}, {3600, {stap({aud, slice})}}},
       {},
       {{annexB({aud, sps, pps, sei, idr}), 1}, {annexB({aud, slice}), 2}},
       {}},
      {"delimiter first, sets only in the SDP: they go behind the delimiter", true,
       {{0, join({{aud}, fu(idr, 2)})}, {3600, {aud, sei, idr}}, {7200, {aud, slice}}},
       {},
       {{annexB({aud, sps, pps, idr}), 1}, {annexB({aud, sps, pps, sei, idr}), 1}, {annexB({aud, slice}), 2}},
       {}},
      {"SEI before the SPS, no sets in the SDP", false,
       {{0, {sei, sps, pps, idr}}, {3600, {slice}}, {7200, {sei, sps, pps, idr}}},
       {},
       {{annexB({sei, sps, pps, idr}), 1}, {annexB({slice}), 2}, {annexB({sei, sps, pps, idr}), 1}},
       {}},
      {"no marker: a new timestamp ends the picture, the last waits for the next", true,
       {{0, fu(idr, 3)}, {3600, fu(slice, 2)}, {7200, {slice}}, {10800, {slice}}},
       {false},
       {{annexB({sps, pps, idr}), 1}, {annexB({slice}), 2}, {annexB({slice}), 2}},
       {}},
      {"padding on every packet", false,
       {{0, join({{stap({sps, pps})}, fu(idr, 2)})}, {3600, {slice}}},
       {true, 3},
       {{annexB({sps, pps, idr}), 1}, {annexB({slice}), 2}},
       {}},
      {"padding of one byte on a STAP-A that ends exactly", false,
       {{0, {stap({sps, pps}), idr}}},
       {true, 1},
       {{annexB({sps, pps, idr}), 1}},
       {}},
      {"CSRC entries before the extension", true,
       {{0, fu(idr, 2)}, {3600, {slice}}},
       {true, 0, 2, true},
       {{annexB({sps, pps, idr}), 1}, {annexB({slice}), 2}},
       {}},
      {"CSRC entries and padding together", true,
       {{0, {sei, idr}}, {3600, fu(slice, 2)}},
       {true, 4, 15, false},
       {{annexB({sps, pps, sei, idr}), 1}, {annexB({slice}), 2}},
       {}},
      {"a new picture size: its sets sent once in-band replace the SDP's", true,
       {{0, fu(idr, 2)}, {3600, {sps2, pps2, idr}}, {7200, {slice}}, {10800, fu(idr, 2)}, {14400, {sei, idr}}},
       {},
       {{annexB({sps, pps, idr}), 1},
        {annexB({sps2, pps2, idr}), 1},
        {annexB({slice}), 2},
        {annexB({sps2, pps2, idr}), 1},
        {annexB({sps2, pps2, sei, idr}), 1}},
       {}},
      {"a new PPS alone keeps the SPS", true,
       {{0, {pps2, idr}}, {3600, {idr}}},
       {},
       {{annexB({sps, pps2, pps2, idr}), 1}, {annexB({sps, pps2, idr}), 1}},
       {}},
      {"an SPS without an IDR slice is no key frame", false,
       {{0, {sps, pps, slice}}, {3600, {idr}}, {7200, {sps, pps, slice}}},
       {},
       {{annexB({sps, pps, idr}), 1}, {annexB({sps, pps, slice}), 2}},
       {}},
      {"an STAP-A holding an FU-A and an SEI", true,
       {{0, {stap({sei, {0x7C, 0x85, 1, 2}, {0x00, 0x01}}), idr}}},
       {},
       {{annexB({sps, pps, sei, idr}), 1}},
       {"Lobby unknown NAL unit type 28", "Lobby unknown NAL unit type 0"}},
      {"an FU-A run of type 0 is dropped whole, the next run is taken", true,
       {{0, join({fuA(0x60, {1, 2, 3, 4, 5, 6}, 3), fu(idr, 2)})}},
       {},
       {{annexB({sps, pps, idr}), 1}},
       {"Lobby unknown NAL unit type 0"}},
      {"the F bit of an FU-A indicator is kept", true,
       {{0, withForbiddenBit(fuA(0x65, {1, 2, 3, 4}, 2))}},
       {},
       {{annexB({sps, pps, {0xE5, 1, 2, 3, 4}}), 1}},
       {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    play(r.sdpSets);
    feed(camera, stream(r.pictures, r.f));
    EXPECT_FALSE(ended());
    expectVideo(r.expected);
    EXPECT_EQ(logs(), r.logs);
    EXPECT_TRUE(connected());
    if (r.f.extension) {
      EXPECT_EQ(camera.depacketizer().motionState(), 5);
    }
  }
}

// Parameter sets too large for the room kept in front of an access unit
// (an SDP of unusual size) are still put behind a leading delimiter and in
// front of the rest, byte for byte.
TEST_F(encoderStreams, ParameterSetsLargerThanTheRoomInFrontStillGoBehindTheDelimiter) {
  bytes bigSei = {0x06};
  for (int i = 0; i < 5000; ++i) bigSei.push_back(static_cast<uint8_t>(0x10 + i % 200));
  const bytes sets = annexB({sampleSps(), samplePps(), bigSei});
  ASSERT_GT(sets.size(), rtpDepacketizer::frontRoom);
  play(false);
  camera.TEST_depacketizer().TEST_assumeParameterSets(sets);
  feed(camera, stream({{0, join({{aud, sei}, fu(idr, 2)})}, {3600, {aud, slice}}, {7200, {sei, idr}}}));
  bytes first = annexB({aud});
  append(first, sets);
  append(first, annexB({sei, idr}));
  bytes third = sets;
  append(third, annexB({sei, idr}));
  expectVideo({{first, 1}, {annexB({aud, slice}), 2}, {third, 1}});
  EXPECT_TRUE(logs().empty());
}

// A stream received in pieces that end inside frames: the unfinished rest
// of each receive stays in the transfer buffer until the next completes it,
// also when it has to move to the front to make room. Every access unit
// arrives as when the stream comes whole.
TEST_F(encoderStreams, PiecesEndingInsideFramesGiveTheSameAccessUnits) {
  std::vector<picture> pictures;
  for (uint32_t i = 0; i < 40; ++i) {
    bytes unit = {static_cast<uint8_t>(i % 10 == 0 ? 0x65 : 0x41)};
    for (uint32_t b = 0; b < 3000 + 997 * i; ++b) unit.push_back(static_cast<uint8_t>(b * 7 + i));
    pictures.push_back({3600 * i, i % 3 == 0 ? std::vector<bytes>{unit} : fu(unit, 2 + i % 5)});
  }
  play(true);
  const uint16_t firstSequence = sequence;
  const bytes all = stream(pictures);
  feedEach(all);
  const std::vector<delivered> whole = video();
  ASSERT_EQ(whole.size(), pictures.size());

  play(true);
  sequence = firstSequence;
  const bytes again = stream(pictures);
  ASSERT_EQ(again, all);
  size_t at = 0;
  for (size_t piece = 1; at < again.size(); ++piece) {
    const size_t size = std::min<size_t>(again.size() - at, 1000 + (piece * 7919) % 30000);
    const uint32_t taken =
        feed(camera, bytes(again.begin() + static_cast<long>(at), again.begin() + static_cast<long>(at + size)));
    ASSERT_GT(taken, 0u);
    at += taken;
  }
  EXPECT_FALSE(ended());
  expectVideo(whole);
  EXPECT_EQ(camera.session().transferCount(), 0u);
}

// A sender whose marker of one picture is lost: the next timestamp still
// parts the two pictures, and each keeps its own frame type.
TEST_F(encoderStreams, OneLostMarkerDoesNotGlueTwoPictures) {
  play(true);
  bytes all = stream({{0, fu(idr, 2)}});
  bytes unmarked = stream({{3600, fu(slice, 2)}}, framing{false});
  append(all, unmarked);
  append(all, stream({{7200, fu(slice, 3)}}));
  feed(camera, all);
  expectVideo({{annexB({sampleSps(), samplePps(), idr}), 1}, {annexB({slice}), 2}, {annexB({slice}), 2}});
  EXPECT_TRUE(logs().empty());
}

// A new timestamp in the middle of an FU-A run does not cut the NAL unit:
// the run is one unit, and the sender's fault is logged once per session.
TEST_F(encoderStreams, TimestampChangingInsideAFragmentRunKeepsTheRunWhole) {
  play(true);
  const bytes unit = {0x65, 1, 2, 3, 4, 5, 6};
  const std::vector<bytes> run = fu(unit, 3);
  ASSERT_EQ(run.size(), 3u);
  bytes all;
  for (uint32_t first : {0u, 10u}) {
    for (size_t i = 0; i < run.size(); ++i) {
      append(all, stream({{first + static_cast<uint32_t>(i), {run[i]}}}, framing{i + 1 == run.size()}));
    }
  }
  feed(camera, all);
  const bytes key = annexB({sampleSps(), samplePps(), unit});
  expectVideo({{key, 1}, {key, 1}});
  EXPECT_EQ(logs(), std::vector<std::string>{"Lobby received FU-A fragment with a new RTP timestamp"});
}

// Lengths and counts that lie: no read outside the packet, the documented
// line once per session, nothing else lost.
TEST_F(encoderStreams, LyingPaddingAndHeaderLengthsDropThePacketOrEndTheSession) {
  auto raw = [](bytes rtp) {
    bytes frame = {'$', 0, static_cast<uint8_t>(rtp.size() >> 8), static_cast<uint8_t>(rtp.size())};
    append(frame, rtp);
    return frame;
  };
  // A padded packet whose count byte is `count`: `payload` then the count.
  auto padded = [&](uint8_t count, const bytes& payload, uint16_t seq) {
    bytes rtp = {0xA0, 96, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    append(rtp, payload);
    rtp.push_back(count);
    return raw(rtp);
  };
  const bytes unit = {0x41, 0x9A, 0x02, 0x77, 0, 0, 0};
  bytes cc15 = {0x8F, 96, 0, 41, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
  append(cc15, bytes(8, 0xC5));  // 20 bytes: CC 15 claims 60 bytes of CSRC
  // CC 2 and an extension of 9 words in a packet that holds one.
  bytes csrcExtension = {0x92, 96, 0, 41, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
  append(csrcExtension, bytes(8, 0xC5));
  append(csrcExtension, {0xAB, 0xAC, 0, 9, 17, 4, 0, 0, 0, 1, 0, 0, 0x41, 1});
  struct row {
    const char* name;
    bytes bad;  // sequence 41, between two good pictures
    const char* log;
    bool ends;
  } rows[] = {
      {"padding count 0", padded(0, unit, 41), "Lobby dropped RTP packet of 20 bytes with padding count 0", false},
      {"padding count 255", padded(255, unit, 41), "Lobby dropped RTP packet of 20 bytes with padding count 255",
       false},
      {"padding count one past the payload", padded(9, unit, 41),
       "Lobby dropped RTP packet of 20 bytes with padding count 9", false},
      {"padding count of the whole payload", padded(8, unit, 41), "Lobby received empty RTP payload", false},
      {"CC 15 on a 20-byte packet", raw(cc15), "Lobby received short RTP packet of 20 bytes", true},
      {"CSRC list and an extension past the packet", raw(csrcExtension),
       "Lobby received RTP header extension beyond its packet of 34 bytes", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    play(true);
    sequence = 40;
    bytes all = stream({{0, fu(idr, 1)}});
    append(all, r.bad);
    bytes again = r.bad;  // the same fault in the next packet is not logged again
    again[7] = 42;
    append(all, again);
    sequence = 43;
    append(all, stream({{3600, {slice}}}));
    feed(camera, all);
    EXPECT_EQ(logs().empty() ? "" : logs()[0], r.log);
    EXPECT_EQ(ended(), r.ends);
    if (r.ends) continue;
    EXPECT_EQ(logs().size(), 1u);
    expectVideo({{annexB({sampleSps(), samplePps(), idr}), 1}, {annexB({slice}), 2}});
  }
}

// In-band parameter sets of sizes no SDP gives stay where they stand and are
// not kept; a stream that alternates two SPS has the latest put in front.
TEST_F(encoderStreams, InBandParameterSetsAreKeptOnlyWhenTheyCanBeOne) {
  const bytes sps = sampleSps(), pps = samplePps();
  bytes huge(65536, 0x5A);
  huge[0] = 0x67;
  struct row {
    const char* name;
    std::vector<picture> pictures;
    std::vector<delivered> expected;
    std::vector<std::string> logs;
  } rows[] = {
      {"an SPS of one byte",
       {{0, {{0x67}, idr}}, {3600, {idr}}},
       {{annexB({{0x67}, idr}), 1}, {annexB({sps, pps, idr}), 1}},
       {"Lobby kept no in-band parameter set of type 7 and 1 bytes"}},
      {"an SPS of 64 KiB",
       {{0, join({fu(huge, 48), {idr}})}, {3600, {idr}}},
       {{annexB({huge, idr}), 1}, {annexB({sps, pps, idr}), 1}},
       {"Lobby kept no in-band parameter set of type 7 and 65536 bytes"}},
      {"two SPS in turn",
       {{0, {sps2, idr}}, {3600, {sps, idr}}, {7200, {sps2, idr}}, {10800, {idr}}},
       {{annexB({sps2, idr}), 1}, {annexB({sps, idr}), 1}, {annexB({sps2, idr}), 1}, {annexB({sps2, pps, idr}), 1}},
       {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    play(true);
    feedEach(stream(r.pictures));
    EXPECT_FALSE(ended());
    expectVideo(r.expected);
    EXPECT_EQ(logs(), r.logs);
  }
}

// The two edges of the assembler's own checks: an aggregated unit's size one
// or two bytes past the packet drops the packet, and a fragment after a run
// that its E bit closed is not appended to that run.
TEST_F(encoderStreams, SizesPastTheStapAAndFragmentsAfterAClosedRunAreDropped) {
  const bytes sps = sampleSps(), pps = samplePps();
  bytes pastByOne = stap({sps, pps});
  bytes pastByTwo = pastByOne;
  pastByOne[pastByOne.size() - pps.size() - 1] += 1;
  pastByTwo[pastByTwo.size() - pps.size() - 1] += 2;
  std::vector<bytes> closed = fu(slice, 2);
  bytes stray = closed[1];
  stray[1] &= 0x3F;  // neither S nor E
  struct row {
    const char* name;
    std::vector<bytes> payloads;  // one picture after the key frame
    bytes expected;
    std::string log;
  } rows[] = {
      {"last STAP-A size one past the packet", {pastByOne, slice}, annexB({slice}),
       "Lobby dropped STAP-A packet of 18 bytes with NAL unit size 5"},
      {"last STAP-A size two past the packet", {pastByTwo, slice}, annexB({slice}),
       "Lobby dropped STAP-A packet of 18 bytes with NAL unit size 6"},
      {"a fragment without S after a closed run", {closed[0], closed[1], stray}, annexB({slice}),
       "Lobby dropped FU-A fragments without their start"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    play(true);
    bytes all = stream({{0, {idr}}});
    append(all, stream({{3600, r.payloads}}));
    feed(camera, all);
    expectVideo({{annexB({sps, pps, idr}), 1}, {r.expected, 2}});
    EXPECT_EQ(logs(), std::vector<std::string>{r.log});
  }
}

}  // namespace
