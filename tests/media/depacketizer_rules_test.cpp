// The depacketizer's rules that single packets do not show: the one time of a
// receive pass, what outlives a reset, the frame buffer's exact limit, and the
// record flag's combinations with motion and with the host's hold documents.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media/media_streams.h"
#include "media/pixelpro_camera.h"
#include "testhost/driven_clock.h"
#include "testhost/recording_host.h"
#include "hostdoc/plugin_instance.h"

using namespace mediatest;
using testhost::record;

namespace {

class depacketizerRules : public ::testing::Test {
 protected:
  void SetUp() override {
    installRecorder();
    startPlaying(camera);
  }

  // Unix seconds and milliseconds of the driven UTC clock.
  int64_t nowSeconds() const { return clock.utc() / 1000 - pt::unixEpochSeconds; }
  int nowMilliseconds() const { return static_cast<int>(clock.utc() % 1000); }

  void holds(const std::string& inputs) {
    TiXmlDocument document;
    document.Parse(("<Device Number=\"3\"><Video>" + inputs + "</Video></Device>").c_str());
    camera.updateRecordTriggers(*document.RootElement());
  }
  static std::string input(const std::string& action, const std::string& record, int64_t time) {
    return "<Input Number=\"0\" Context=\"0\" Time=\"" + std::to_string(time) +
           "\" Milliseconds=\"0\" Action=\"" + action + "\" Record=\"" + record + "\"/>";
  }
  // The frame flags of one more access unit, fed in a pass of its own.
  int nextFlags(const bytes& elements = {}) {
    testhost::recorder::get().clear();
    feed(camera, accessUnit(camera.depacketizer().streaming() ? 0x41 : 0x65, filled(10, 1), 1, sequence, elements));
    std::vector<record> video = records(1);
    return video.empty() ? -1 : video.back().frameFlags();
  }

  testhost::drivenClock clock;
  pixelproCamera camera{3, instance().typeWord(), settingsFor("Lobby")};
  uint16_t sequence = 1;
};

TEST_F(depacketizerRules, EveryFrameOfAPassCarriesThePassTimeNotTheRtpTimestamp) {
  clock.advanceMs(1234);
  bytes stream = accessUnit(0x65, filled(100, 1), 2, sequence);
  append(stream, audioPacket({1, 2, 3}));
  append(stream, accessUnit(0x41, filled(100, 2), 3, sequence));
  append(stream, accessUnit(0x41, filled(100, 3), 1, sequence));
  // Distinct RTP timestamps in every packet (bytes 4 to 7 of the RTP header).
  uint32_t timestamp = 0x12345678;
  for (size_t at = 0; at + 4 <= stream.size();) {
    size_t length = (stream[at + 2] << 8) | stream[at + 3];
    for (int i = 0; i < 4; ++i) stream[at + 8 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    timestamp += 90000 * 7;
    at += 4 + length;
  }
  feed(camera, stream);
  std::vector<record> all = records(1);
  for (const record& r : records(2)) all.push_back(r);
  ASSERT_EQ(all.size(), 4u);
  for (const record& r : all) {
    EXPECT_EQ(r.seconds(), static_cast<uint32_t>(nowSeconds()));
    EXPECT_EQ(r.milliseconds(), nowMilliseconds());
  }

  // The next pass takes the clock anew.
  clock.advanceMs(2500);
  testhost::recorder::get().clear();
  feed(camera, accessUnit(0x41, filled(100, 4), 1, sequence));
  ASSERT_EQ(records(1).size(), 1u);
  EXPECT_EQ(records(1)[0].seconds(), static_cast<uint32_t>(nowSeconds()));
  EXPECT_EQ(records(1)[0].milliseconds(), nowMilliseconds());
}

TEST_F(depacketizerRules, ResetsKeepAlarmAndHoldsAndOnlyTheFullOneForgetsMotion) {
  rtpPacket events;
  events.extension = true;
  events.elements = {17, 4, 0, 0, 0, 6, 18, 2, 0, 1};
  events.payload = {24, 0};
  holds(input("5", "1", 0));

  struct row {
    bool full;
    int motion;
  } rows[] = {{false, 6}, {true, -1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.full ? "full reset" : "partial reset");
    startPlaying(camera);
    feed(camera, interleaved(events));
    ASSERT_EQ(camera.depacketizer().motionState(), 6);
    ASSERT_EQ(camera.depacketizer().alarmInputState(), 1);
    camera.resetStream(r.full);
    EXPECT_EQ(camera.depacketizer().motionState(), r.motion);
    EXPECT_EQ(camera.depacketizer().alarmInputState(), 1);
    EXPECT_EQ(camera.depacketizer().recordTriggerCount(), 1u);
    EXPECT_EQ(camera.depacketizer().ssrc(), 0u);
  }
  // Motion known again after a partial reset flags frames at once; the hold still does.
  startPlaying(camera);
  sequence = 1;
  feed(camera, interleaved(events));
  camera.resetStream(false);
  startPlaying(camera);
  sequence = 1;
  EXPECT_EQ(nextFlags(), 192);
}

TEST_F(depacketizerRules, AccessUnitOfExactlyTheFrameBufferIsDeliveredAndOneByteMoreIsNot) {
  // Streaming first, so that a non-IDR unit (start code and header, then the
  // payloads) is delivered: 5 + body bytes.
  feed(camera, accessUnit(0x65, filled(10, 1), 1, sequence));
  ASSERT_TRUE(camera.depacketizer().streaming());
  for (size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra ? "one byte more" : "exactly 2 MiB");
    testhost::recorder::get().clear();
    const size_t body = pixelproCamera::frameBufferSize - 5 + extra;
    const size_t fragment = 1400;
    size_t sent = 0;
    for (size_t i = 0; sent < body && camera.session().playDone(); ++i) {
      size_t n = std::min(fragment, body - sent);
      rtpPacket p;
      p.sequence = sequence++;
      p.marker = sent + n == body;
      p.payload = {0x5C, static_cast<uint8_t>(i == 0 ? 0x81 : 0x01)};
      bytes chunk = filled(n, static_cast<uint8_t>(i));
      append(p.payload, chunk);
      feed(camera, interleaved(p));
      sent += n;
    }
    std::vector<record> video = records(1);
    if (extra == 0) {
      ASSERT_EQ(video.size(), 1u);
      EXPECT_EQ(video[0].data.size(), pixelproCamera::frameBufferSize);
      EXPECT_TRUE(camera.session().playDone());
    } else {
      EXPECT_TRUE(video.empty());
      EXPECT_FALSE(camera.session().playDone());
      EXPECT_TRUE(testhost::recorder::get().hasLog("Lobby invalid frame size"));
    }
  }
}

TEST_F(depacketizerRules, RecordFlagCombinesWithMotionAndFollowsTheHoldDocuments) {
  const int64_t now = nowSeconds();
  EXPECT_EQ(nextFlags(), 0);
  nextFlags({17, 4, 0, 0, 0, 4});  // motion seen in this pass flags the next one
  EXPECT_EQ(nextFlags(), 128);

  holds(input("7", "1", 0));
  EXPECT_EQ(nextFlags(), 192) << "motion and record together";

  struct row {
    const char* name;
    std::string inputs;
    size_t holdsAfter;
    int flags;  // motion is still on
  } rows[] = {
      {"a non-integer attribute is skipped",
       "<Input Number=\"0\" Context=\"x\" Time=\"" + std::to_string(now - 10) +
           "\" Milliseconds=\"0\" Action=\"7\" Record=\"0\"/>",
       1, 192},
      {"a non-integer Action is skipped", input("seven", "0", now - 10), 1, 192},
      {"a second Action holds beside the first", input("8", "1", 0), 2, 192},
      {"Record 0 in the past replaces Action 7 and ends it at once", input("7", "0", now - 10), 1, 192},
      {"Record 0 in the future replaces Action 8 and keeps it", input("8", "0", now + 60), 1, 192},
      {"Record 0 in the past replaces Action 8 again", input("8", "0", now - 1), 0, 128},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    holds(r.inputs);
    EXPECT_EQ(nextFlags(), r.flags);
    EXPECT_EQ(camera.depacketizer().recordTriggerCount(), r.holdsAfter);
  }
}

// A hold runs until its time: one ending exactly at the pass's time (to the
// millisecond) is gone in that pass, one ending a millisecond later is not.
TEST_F(depacketizerRules, HoldEndingAtThePassTimeIsDroppedInThatPass) {
  nextFlags();  // the key frame that starts the video
  auto endingAt = [&](const char* action, int milliseconds) {
    return "<Input Number=\"0\" Context=\"0\" Time=\"" + std::to_string(nowSeconds()) + "\" Milliseconds=\"" +
           std::to_string(milliseconds) + "\" Action=\"" + action + "\" Record=\"0\"/>";
  };
  holds(endingAt("7", nowMilliseconds() + 1));
  EXPECT_EQ(nextFlags(), 64);
  clock.advanceMs(1);
  holds(endingAt("8", nowMilliseconds()));
  EXPECT_EQ(camera.depacketizer().recordTriggerCount(), 2u);
  EXPECT_EQ(nextFlags(), 0);
  EXPECT_EQ(camera.depacketizer().recordTriggerCount(), 0u);
}

}  // namespace
