// The interleaved RTP parser and the H.264 access-unit assembler, fed from
// memory through the tail of the receive pass.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "media/pixelpro_camera.h"
#include "media/media_streams.h"
#include "testhost/driven_clock.h"
#include "testhost/recording_host.h"
#include "hostdoc/plugin_instance.h"

using namespace mediatest;
using testhost::record;

namespace {

// Every test starts with the recorder installed and the camera already playing, so fed packets are
// parsed at once.
class depacketizer : public ::testing::Test {
 protected:
  void SetUp() override {
    installRecorder();
    startPlaying(camera);
  }

  // Returns every log line the recorder holds, of any level.
  std::vector<std::string> logs() const { return testhost::recorder::get().logLines(); }
  // Log lines of level 50 and above: the reset's own tracing is left out.
  std::vector<std::string> problems() const {
    std::vector<std::string> lines;
    for (const record& r : records(64)) {
      if (r.level() >= 50) lines.push_back(r.text());
    }
    return lines;
  }
  // The session counts as ended once playDone turns false, which a fatal stream error does.
  bool ended() const { return !camera.session().playDone(); }

  // The clock is declared before the camera, so it is constructed first and destroyed last.
  testhost::drivenClock clock;
  pixelproCamera camera{3, instance().typeWord(), settingsFor("Lobby")};
};

// Payload of a STAP-A packet: ignored without a log line, so it isolates the
// sequence check from the assembler.
rtpPacket stapA(uint16_t sequence, uint32_t ssrc) {
  rtpPacket p;
  p.sequence = sequence;
  p.ssrc = ssrc;
  // The payload is a type 24 header, then one NAL unit with a 16-bit size of 2 and its two bytes.
  p.payload = {24, 0x00, 0x02, 0x09, 0x10};
  return p;
}

TEST_F(depacketizer, SequenceIsCheckedFromTheFirstPacketAndWrapsAt65535) {
  struct row {
    const char* name;
    uint32_t ssrc;
    std::vector<uint16_t> sequences;
    const char* failure;  // expected log line, or null when every packet is taken
  } rows[] = {
      {"any first number", 0x10, {40000, 40001, 40002}, nullptr},
      {"wrap", 0x10, {65534, 65535, 0, 1}, nullptr},
      {"gap", 0x10, {5, 6, 8}, "Lobby received sequence 8 expected 7"},
      {"repeat", 0x10, {5, 5}, "Lobby received sequence 5 expected 6"},
      {"gap after wrap", 0x10, {65535, 1}, "Lobby received sequence 1 expected 0"},
      {"ssrc 0 is never checked", 0, {9, 3, 60000, 3}, nullptr},
  };
  // Each row gets a fresh stream through a reset, a new play and an empty recorder, so nothing
  // carries over from the last row.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    camera.resetStream(false);
    startPlaying(camera);
    testhost::recorder::get().clear();
    bytes stream;
    // All packets go into one stream and are fed in one call, so the check runs within a single
    // receive pass.
    for (uint16_t s : r.sequences) append(stream, interleaved(stapA(s, r.ssrc)));
    feed(camera, stream);
    if (r.failure == nullptr) {
      EXPECT_FALSE(ended());
      EXPECT_TRUE(logs().empty());
      EXPECT_EQ(camera.session().transferCount(), 0u);
    } else {
      EXPECT_TRUE(ended());
      EXPECT_EQ(problems(), std::vector<std::string>{r.failure});
      // A sequence failure also clears the stream's ssrc to 0.
      EXPECT_EQ(camera.depacketizer().ssrc(), 0u);
      EXPECT_EQ(camera.session().transferCount(), 0u);
    }
  }
}

TEST_F(depacketizer, IdrOverThreeFragmentsIsDeliveredWithParameterSetsThenNonIdrFollows) {
  uint16_t sequence = 100;
  const bytes idrBody = filled(3000, 1);
  const bytes sliceBody = filled(900, 2);
  // Three FU-A fragments carry the IDR, then two carry the non-IDR slice, and sequence advances
  // through both.
  bytes stream = accessUnit(0x65, idrBody, 3, sequence);
  append(stream, accessUnit(0x41, sliceBody, 2, sequence));
  feed(camera, stream);

  std::vector<record> events = records(4);
  // Only the first delivered frame announces channel 0 as connected; the slice adds no second
  // event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].text().find("<Channel Number=\"0\" Connected=\"1\""), std::string::npos) << events[0].text();

  std::vector<record> video = records(1);
  ASSERT_EQ(video.size(), 2u);
  // The SDP's SPS and PPS lead the IDR, and the NAL header 0x65 is rebuilt from the fragments in
  // front of the 3000-byte body.
  bytes expectedIdr = annexB({sampleSps(), samplePps()});
  append(expectedIdr, {0, 0, 0, 1, 0x65});
  append(expectedIdr, idrBody);
  EXPECT_EQ(video[0].data, expectedIdr);
  // Frame type 1 marks the IDR access unit, and 2 marks the non-IDR one below.
  EXPECT_EQ(video[0].frameType(), 1);
  EXPECT_EQ(video[0].typeWord(), 0x420300u);
  EXPECT_EQ(video[0].formatWord(), 0x1000040u);
  // There is no motion and no record hold, so the frame has no flags.
  EXPECT_EQ(video[0].frameFlags(), 0);

  bytes expectedSlice = {0, 0, 0, 1, 0x41};
  append(expectedSlice, sliceBody);
  EXPECT_EQ(video[1].data, expectedSlice);
  EXPECT_EQ(video[1].frameType(), 2);
  EXPECT_TRUE(camera.depacketizer().streaming());
}

TEST_F(depacketizer, NoVideoBeforeAnSpsLedAccessUnitButAudioFlows) {
  camera.TEST_depacketizer().TEST_assumeParameterSets({});  // the SDP carried no sprop-parameter-sets
  uint16_t sequence = 1;
  bytes stream = accessUnit(0x41, filled(500, 3), 2, sequence);
  append(stream, audioPacket({0xD5, 0xD5, 0x55}));
  append(stream, accessUnit(0x65, filled(500, 4), 2, sequence));
  feed(camera, stream);

  // Neither the slice nor the IDR without an SPS in front is delivered, and no connect event is
  // sent.
  EXPECT_TRUE(records(1).empty());
  EXPECT_TRUE(records(4).empty());
  EXPECT_FALSE(camera.depacketizer().streaming());
  std::vector<record> audio = records(2);
  // Audio goes out as it arrives, whether or not video has started.
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].data, (bytes{0xD5, 0xD5, 0x55}));
  EXPECT_EQ(audio[0].typeWord(), 0x420310u);
  EXPECT_EQ(audio[0].formatWord(), 0x1000080u);
  EXPECT_EQ(audio[0].frameType(), 0);
  EXPECT_EQ(audio[0].frameFlags(), 0);
}

// The packetizations real senders use, each fed as one stream: what reaches
// the host (one access unit per marker) and what is logged.
TEST_F(depacketizer, EveryPacketizationBuildsOneAnnexBAccessUnitPerMarker) {
  const bytes sps = sampleSps(), pps = samplePps();
  // Each unit starts with its NAL header byte: 0x65 for an IDR slice, 0x41 for a non-IDR slice,
  // 0x06 for SEI.
  const bytes idr = {0x65, 0x88, 0x84, 0x21}, idr2 = {0x65, 0x88, 0x90, 0x07}, sei = {0x06, 0x05, 0x01, 0x80};
  const bytes slice = {0x41, 0x9A, 0x02}, slice2 = {0x41, 0x9A, 0x44, 0x08};
  // Builds a STAP-A entry: the unit's size in two big-endian bytes, then the unit.
  auto withSize = [](const bytes& unit) {
    bytes b = {static_cast<uint8_t>(unit.size() >> 8), static_cast<uint8_t>(unit.size())};
    append(b, unit);
    return b;
  };
  // 0x18 is the STAP-A header, type 24.
  auto stap = [&](const std::vector<bytes>& units) {
    bytes b = {0x18};
    for (const bytes& u : units) append(b, withSize(u));
    return b;
  };
  // FU-A fragments of `unit` in `parts`, with S and E as given for the run.
  auto fu = [](const bytes& unit, size_t parts, bool start = true) {
    std::vector<bytes> run = fuA(unit[0], bytes(unit.begin() + 1, unit.end()), parts);
    // Clearing the top bit of the FU header drops the S bit, so the run looks like a continuation
    // whose start was lost.
    if (!start) run.front()[1] &= 0x7F;
    return run;
  };
  // Gives the output expected when no SPS leads the unit: the SDP's sets go in front of all its
  // NAL units.
  auto idrWithSdpSets = [&](const std::vector<bytes>& units) {
    std::vector<bytes> all = {sps, pps};
    all.insert(all.end(), units.begin(), units.end());
    return annexB(all);
  };
  struct row {
    const char* name;
    std::vector<std::vector<bytes>> accessUnits;  // payloads, the marker on the last of each
    std::vector<bytes> delivered;
    // Holds the full log lines in order; the unknown-type row expects one line per distinct type,
    // so its second type 25 unit adds none.
    std::vector<std::string> logs;
  } rows[] = {
      {"single NAL unit packets with parameter sets in-band",
       {{sps, pps, idr}, {slice}},
       {annexB({sps, pps, idr}), annexB({slice})},
       {}},
      {"parameter sets in a STAP-A, the IDR slice in FU-A",
       {{stap({sps, pps}), fu(idr, 2)[0], fu(idr, 2)[1]}},
       {annexB({sps, pps, idr})},
       {}},
      {"SEI before the IDR slice: the SDP's sets go in front of it", {{sei, idr}}, {idrWithSdpSets({sei, idr})}, {}},
      {"slices of one picture: FU-A runs and a single NAL unit, sets once",
       {{fu(idr, 3)[0], fu(idr, 3)[1], fu(idr, 3)[2], idr2, fu(idr, 1)[0]}, {fu(slice, 2)[0], fu(slice, 2)[1], slice2}},
       {idrWithSdpSets({idr, idr2, idr}), annexB({slice, slice2})},
       {}},
      {"a STAP-A of slices", {{stap({idr, idr2})}, {stap({slice, slice2})}}, {idrWithSdpSets({idr, idr2}), annexB({slice, slice2})}, {}},
      {"fragments whose start was not seen are dropped up to the next S bit",
       {{fu(idr, 3, false)[1], fu(idr, 3, false)[2]}, {fu(idr, 2)[0], fu(idr, 2)[1]}, {fu(slice, 2, false)[1], slice2}},
       {idrWithSdpSets({idr}), annexB({slice2})},
       {"Lobby dropped FU-A fragments without their start"}},
      {"S and E together are one NAL unit", {{fu(idr, 1)[0]}}, {idrWithSdpSets({idr})}, {}},
      {"unknown types are logged once each and skipped",
       {{{0x00, 1}, {0x19, 1}, {0x1E, 1}, {0x19, 2}, {0x1D, 1}, idr}},
       {idrWithSdpSets({idr})},
       {"Lobby unknown NAL unit type 0", "Lobby unknown NAL unit type 25", "Lobby unknown NAL unit type 30",
        "Lobby unknown NAL unit type 29"}},
      {"a STAP-A with a lying size is dropped whole, logged once",
       {{{0x18, 0x00, 0x09, 0x67, 0x42, 0x00, 0x09, 0x68}, {0x18, 0x00, 0x00, 0x00, 0x02, 0x09, 0x10}, idr}},
       {idrWithSdpSets({idr})},
       {"Lobby dropped STAP-A packet of 8 bytes with NAL unit size 9"}},
      {"a STAP-A size of 0 drops the packet",
       {{{0x18, 0x00, 0x02, 0x09, 0x10, 0x00, 0x00}, idr}},
       {idrWithSdpSets({idr})},
       {"Lobby dropped STAP-A packet of 7 bytes with NAL unit size 0"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    camera.resetStream(false);
    startPlaying(camera);
    testhost::recorder::get().clear();
    // Sequence restarts at 7 for every row after the reset, so rows do not depend on each other's
    // numbering.
    uint16_t sequence = 7;
    bytes stream;
    for (const std::vector<bytes>& unit : r.accessUnits) {
      for (size_t i = 0; i < unit.size(); ++i) {
        rtpPacket p;
        p.sequence = sequence++;
        // The marker on the last packet of a unit is what closes the access unit.
        p.marker = i + 1 == unit.size();
        p.payload = unit[i];
        append(stream, interleaved(p));
      }
      // Channels 1 and 3 carry RTCP and are skipped.
      rtpPacket rtcp;
      // The RTCP frame after each unit also checks that another channel between units does not
      // disturb assembly.
      rtcp.channel = 1;
      rtcp.payload = {0x81, 0xC8};
      append(stream, interleaved(rtcp));
    }
    feed(camera, stream);
    EXPECT_FALSE(ended());
    EXPECT_EQ(logs(), r.logs);
    std::vector<record> video = records(1);
    ASSERT_EQ(video.size(), r.delivered.size());
    for (size_t i = 0; i < video.size(); ++i) {
      EXPECT_EQ(video[i].data, r.delivered[i]) << "access unit " << i;
      // Every row's first delivered unit is an IDR, so the first frame type is 1 and all later
      // ones are 2.
      EXPECT_EQ(video[i].frameType(), i == 0 ? 1 : 2) << "access unit " << i;
    }
  }
}

// Each NAL unit is checked against the frame buffer before it is written.
TEST_F(depacketizer, SingleNalUnitsPastTheFrameBufferEndTheSession) {
  bytes body = filled(1400, 1);
  body[0] = 0x41;
  rtpPacket p;
  p.payload = body;
  // With the 2 MiB buffer, 2097152 / 1400 + 1 = 1498 packets carry 2097200 bytes before start
  // codes, more than the buffer holds; the loop stops once the session ends.
  for (size_t i = 0; i < pixelproCamera::frameBufferSize / 1400 + 1 && !ended(); ++i) {
    p.sequence = static_cast<uint16_t>(i);
    feed(camera, interleaved(p));
  }
  EXPECT_TRUE(ended());
  // The oversize ends the session with a single log line and no partial frame.
  EXPECT_EQ(problems(), std::vector<std::string>{"Lobby invalid frame size"});
  EXPECT_TRUE(records(1).empty());
}

TEST_F(depacketizer, FrameSplitAcrossSegmentsIsHandledWhenItsLastByteArrives) {
  uint16_t sequence = 300;
  // The stream is audio, a 2500-byte IDR in three fragments, then audio again, so split points
  // fall inside every kind of frame.
  bytes stream = audioPacket({1, 2, 3, 4});
  append(stream, accessUnit(0x65, filled(2500, 6), 3, sequence));
  append(stream, audioPacket({5, 6, 7, 8}, 501));

  // Chunks of 1, 3 and 5 bytes cut through every header; chunks of 1000 and 1459 cut packets at
  // larger, uneven offsets.
  for (size_t chunk : {1u, 3u, 5u, 1000u, 1459u}) {
    SCOPED_TRACE(chunk);
    camera.resetStream(false);
    startPlaying(camera);
    testhost::recorder::get().clear();
    size_t audioBefore = 0;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      // The last chunk is clipped to the stream's end.
      size_t end = at + chunk < stream.size() ? at + chunk : stream.size();
      feed(camera, bytes(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(end)));
      // The first audio frame (8 + 4 + 12 bytes) goes out as soon as it is whole.
      if (end >= 4 + 16 && audioBefore == 0) {
        // This is checked only on the first chunk that reaches byte 20: the audio frame must
        // already be out then, not held back for more data.
        audioBefore = records(2).size();
        EXPECT_EQ(audioBefore, 1u) << "after " << end << " bytes";
      }
    }
    EXPECT_EQ(records(1).size(), 1u);
    ASSERT_EQ(records(2).size(), 2u);
    EXPECT_EQ(records(2)[1].data, (bytes{5, 6, 7, 8}));
    // Every chunk size ends alike: one video frame, two audio frames, transferCount 0 and the
    // session still running.
    EXPECT_EQ(camera.session().transferCount(), 0u);
    EXPECT_FALSE(ended());
  }
}

// Extension elements: the motion and alarm values they carry, and how far
// each one reaches.
TEST_F(depacketizer, ExtensionElementsSetMotionAndAlarmByTheirLayout) {
  struct row {
    const char* name;
    bytes elements;
    // The value is -1 where the row sets none, because the states are forgotten before each row.
    int motion;  // expected state afterwards
    int alarm;
  } rows[] = {
      {"type 17 n 4", {17, 4, 0, 0, 0, 0x37}, 7, -1},
      {"type 21 n 6", {21, 6, 0, 0, 0, 0, 0, 0xF2}, 2, -1},
      {"type 4 n 21 reads byte 4, next at +8", {4, 21, 0, 0, 0x05, 0, 0, 0, 18, 2, 0, 1}, 5, 1},
      {"type 17 n 2 skips its own length", {17, 2, 0, 4, 0xAA, 0xAA, 0xAA, 0xAA, 18, 2, 0, 1}, -1, 1},
      {"type 18 alarm bit", {18, 2, 0, 0xFF}, -1, 1},
      {"unknown type skipped by n", {9, 4, 18, 2, 0, 1, 17, 4, 0, 0, 0, 9}, 9, -1},
      {"camera layout: motion then alarm", {17, 4, 0, 0, 0, 8, 18, 2, 0, 1}, 8, 1},
      {"type 17 n 3 skipped by n", {17, 3, 0, 0, 7, 18, 2, 0, 1}, -1, 1},
      {"type 21 n 8 skipped by n", {21, 8, 0, 0, 0, 5, 0, 5, 0, 5, 18, 2, 0, 1}, -1, 1},
      {"type 21 n 0 skipped by n", {21, 0, 18, 2, 0, 1}, -1, 1},
      {"type 4 n 4 skipped by n", {4, 4, 0, 0, 5, 0, 18, 2, 0, 1}, -1, 1},
      {"type 17 n 2 with m 256 jumps past the extension", {17, 2, 1, 0, 18, 2, 0, 1, 0, 0, 0, 0}, -1, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts with no motion or alarm known and a fresh sequence, so its one packet is
    // judged alone.
    camera.TEST_depacketizer().TEST_forgetInputStates();
    camera.TEST_depacketizer().TEST_restartSequence();
    rtpPacket p;
    p.extension = true;
    p.elements = r.elements;
    // A two-byte STAP-A payload, so only the extension matters to this row.
    p.payload = {24, 0};
    feed(camera, interleaved(p));
    EXPECT_FALSE(ended());
    EXPECT_EQ(camera.depacketizer().motionState(), r.motion);
    // No layout ends the session; a skipped element leaves its state at -1.
    EXPECT_EQ(camera.depacketizer().alarmInputState(), r.alarm);
  }
}

TEST_F(depacketizer, MotionAndAlarmAreReportedOnChangesOnlyAndFlagTheNextPass) {
  auto packet = [](uint16_t sequence, uint8_t motion, uint8_t alarm) {
    rtpPacket p;
    p.sequence = sequence;
    p.extension = true;
    p.elements = {17, 4, 0, 0, 0, motion, 18, 2, 0, alarm};
    p.payload = {24, 0};
    return interleaved(p);
  };
  feed(camera, packet(1, 1, 0));
  feed(camera, packet(2, 2, 1));
  // Packet 3 repeats packet 2's values and so produces no report.
  feed(camera, packet(3, 2, 1));
  feed(camera, packet(4, 0, 1));

  std::vector<std::string> reports;
  for (const record& r : records(4)) {
    std::string text = r.text();
    EXPECT_NE(text.find("<Device Number=\"3\">"), std::string::npos);
    size_t at = text.find("<Input ");
    // The text is cut from '<Input ' up to ' Time=', so the reported time stays out of the
    // comparison.
    reports.push_back(text.substr(at, text.find(" Time=", at) - at));
  }
  // Raw motion 1 and then 2 are both reported as Motion 1, since each is a change; alarm 0 then 1
  // reports twice; motion 0 reports Motion 0.
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "<Input Number=\"0\" Motion=\"1\"", "<Input Number=\"0\" Alarm=\"0\"",
                         "<Input Number=\"0\" Motion=\"1\"", "<Input Number=\"0\" Alarm=\"1\"",
                         "<Input Number=\"0\" Motion=\"0\""}));

  // Motion seen in one pass flags the frames of the next.
  uint16_t sequence = 5;
  // Motion 3 seen in this pass flags the frames of the next pass, not this one.
  feed(camera, accessUnit(0x65, filled(10, 1), 1, sequence, {17, 4, 0, 0, 0, 3}));
  feed(camera, accessUnit(0x41, filled(10, 1), 1, sequence, {17, 4, 0, 0, 0, 0}));
  feed(camera, accessUnit(0x41, filled(10, 1), 1, sequence, {17, 4, 0, 0, 0, 0}));
  std::vector<record> video = records(1);
  ASSERT_EQ(video.size(), 3u);
  EXPECT_EQ(video[0].frameFlags(), 0);
  EXPECT_EQ(video[1].frameFlags(), 128);
  // Motion was 0 in the second pass, so the third pass's frame has no flag.
  EXPECT_EQ(video[2].frameFlags(), 0);
}

TEST_F(depacketizer, RecordHoldsFlagFramesUntilReleasedAndTheirTimeHasPassed) {
  auto command = [](const char* inputs) {
    TiXmlDocument document;
    document.Parse((std::string("<Device Number=\"3\"><Video>") + inputs + "</Video></Device>").c_str());
    return document;
  };
  const int64_t now = clock.utc() / 1000 - pt::unixEpochSeconds;
  uint16_t sequence = 1;
  auto frameFlags = [&]() {
    testhost::recorder::get().clear();
    feed(camera, accessUnit(camera.depacketizer().streaming() ? 0x41 : 0x65, filled(10, 1), 1, sequence));
    // at() makes a missing frame fail the test instead of reading past the vector.
    return records(1).at(0).frameFlags();
  };

  TiXmlDocument hold = command(
      "<Input Number=\"0\" Context=\"0\" Time=\"0\" Milliseconds=\"0\" Action=\"7\" Record=\"1\"/>"
      "<Input Number=\"0\" Context=\"0\" Time=\"0\" Action=\"8\" Record=\"1\"/>");  // no Milliseconds: skipped
  camera.updateRecordTriggers(*hold.RootElement());
  // The second input has no Milliseconds, so only Action 7 holds.
  EXPECT_EQ(camera.depacketizer().recordTriggerCount(), 1u);
  // 64 is the record flag; together with motion's 128 it gives 192.
  EXPECT_EQ(frameFlags(), 64);

  const std::string until = std::to_string(now + 5);
  // Record 0 with a time in the future releases Action 7 only once that time has come.
  TiXmlDocument release = command(("<Input Number=\"0\" Context=\"0\" Time=\"" + until +
                                   "\" Milliseconds=\"0\" Action=\"7\" Record=\"0\"/>")
                                      .c_str());
  camera.updateRecordTriggers(*release.RootElement());
  EXPECT_EQ(frameFlags(), 64);
  clock.advanceMs(5000);
  // Five seconds on, the release time has come, so the hold ends and no flag is set.
  EXPECT_EQ(frameFlags(), 0);
  EXPECT_TRUE((camera.depacketizer().recordTriggerCount() == 0));
}

// Every malformed length ends the session or drops the packet, with a line in
// the log, and reads nothing outside what the stream holds.
TEST_F(depacketizer, BadInputIsDroppedOrEndsTheSessionWithALogLine) {
  // Builds an interleaved frame by hand ('$', channel, 16-bit length, then any bytes), so packets
  // shorter than an RTP header can be sent.
  auto raw = [](uint8_t channel, bytes rtp) {
    bytes frame = {'$', channel, static_cast<uint8_t>(rtp.size() >> 8), static_cast<uint8_t>(rtp.size())};
    append(frame, rtp);
    return frame;
  };
  rtpPacket extensionPastPacket;
  extensionPastPacket.extension = true;
  extensionPastPacket.elements = {17, 4, 0, 0, 0, 1, 0, 0};
  extensionPastPacket.payload = {24, 0};
  // The packet is 12 header bytes, 4 of extension header, 8 of elements and 2 of payload: the 26
  // the log line reports.
  bytes claimsMore = interleaved(extensionPastPacket);
  claimsMore[4 + 15] = 9;  // nine words of extension in a packet that holds two

  rtpPacket elementOutside;
  elementOutside.extension = true;
  // An element at offset 21 whose alarm byte 3 would lie past the extension end at 24.
  elementOutside.elements = {0, 3, 0, 0, 0, 18, 0, 0};
  elementOutside.payload = {24, 0};

  rtpPacket wrappingLength;
  wrappingLength.extension = true;
  // Own length 65,532: in 16 bits the next offset would wrap back to this element.
  wrappingLength.elements = {17, 2, 0xFF, 0xFC};
  wrappingLength.payload = {24, 0};

  rtpPacket shortFuA;
  // Type 28 alone: the FU indicator without its FU header.
  shortFuA.payload = {28};

  struct row {
    const char* name;
    bytes stream;
    const char* log;
    // Says whether the session ends; when it does, the audio packet after the bad frame is never
    // delivered.
    bool ends;
  } rows[] = {
      {"not an interleaved frame", {'#', 0, 0, 0}, "Lobby received invalid RTP packet", true},
      {"video shorter than its header", raw(0, bytes(11, 0x80)), "Lobby received short RTP packet of 11 bytes", true},
      {"empty video packet", raw(0, {}), "Lobby received short RTP packet of 0 bytes", true},
      {"audio shorter than its header", raw(2, bytes(5, 0x80)), "Lobby received short RTP packet of 5 bytes", false},
      {"extension past the packet", claimsMore,
       "Lobby received RTP header extension beyond its packet of 26 bytes", true},
      {"extension header cut off", raw(0, {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xAB}),
       "Lobby received RTP header extension beyond its packet of 13 bytes", true},
      {"element beyond the extension", interleaved(elementOutside),
       "Lobby ignored RTP header extension element of type 18 beyond the extension", false},
      {"element length past 65535", interleaved(wrappingLength), nullptr, false},
      {"FU-A without its FU header", interleaved(shortFuA), "Lobby received short FU-A payload of 1 bytes", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    camera.resetStream(false);
    startPlaying(camera);
    testhost::recorder::get().clear();
    bytes stream = r.stream;
    append(stream, audioPacket({9, 9}));  // after the bad frame, if the session goes on
    feed(camera, stream);
    // A row without a log expects no problem line at all, like the element whose length would
    // wrap.
    if (r.log != nullptr) {
      EXPECT_EQ(problems(), std::vector<std::string>{r.log});
    } else {
      EXPECT_TRUE(problems().empty());
    }
    EXPECT_EQ(ended(), r.ends);
    // Short audio is dropped on its own, while short video ends the session.
    EXPECT_EQ(records(2).size(), r.ends ? 0u : 1u);
    // No bad frame leaves an alarm value behind.
    EXPECT_EQ(camera.depacketizer().alarmInputState(), -1);
  }
}

// Problems that leave the session running would come with every packet of a
// steady stream: each line is logged once per media session, and a new
// session logs it again.
TEST_F(depacketizer, PacketProblemsThatRepeatAreLoggedOncePerSession) {
  auto stream = [] {
    bytes all;
    // Each of the three rounds hits both problems, yet each is logged only once.
    for (uint16_t sequence = 1; sequence <= 3; ++sequence) {
      rtpPacket outside;
      outside.sequence = sequence;
      outside.extension = true;
      outside.elements = {0, 3, 0, 0, 0, 18, 0, 0};
      outside.payload = {24, 0};
      append(all, interleaved(outside));
      append(all, bytes{'$', 2, 0, 5, 0x80, 0, 0, 0, 0});  // audio shorter than its header
    }
    return all;
  };
  const std::vector<std::string> once = {"Lobby ignored RTP header extension element of type 18 beyond the extension",
                                         "Lobby received short RTP packet of 5 bytes"};
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    // A reset and a new play start a new media session, which logs the same problems again.
    camera.resetStream(false);
    startPlaying(camera);
    testhost::recorder::get().clear();
    feed(camera, stream());
    // Two lines, not six, for three rounds of the two problems.
    EXPECT_EQ(problems(), once);
    EXPECT_FALSE(ended());
  }
}

TEST_F(depacketizer, AccessUnitLargerThanTheFrameBufferEndsTheSession) {
  uint16_t sequence = 1;
  // Fed packet by packet: the stream is larger than the transfer buffer.
  const size_t fragment = 1400;
  // With the 2 MiB buffer that is 1498 fragments of 1400 bytes, 2097200 bytes, just past it.
  const size_t fragments = pixelproCamera::frameBufferSize / fragment + 1;
  bytes body = filled(fragment, 1);
  rtpPacket p;
  for (size_t i = 0; i < fragments && !ended(); ++i) {
    p.sequence = sequence++;
    // 0x7C is an FU-A indicator; FU header 0x81 sets S on a type 1 unit for the first fragment,
    // and 0x01 continues it without an E bit.
    p.payload = {0x7C, static_cast<uint8_t>(i == 0 ? 0x81 : 0x01)};
    append(p.payload, body);
    feed(camera, interleaved(p));
  }
  EXPECT_TRUE(ended());
  EXPECT_EQ(problems(), std::vector<std::string>{"Lobby invalid frame size"});
  EXPECT_TRUE(records(1).empty());
}

// Every single-byte corruption of a valid stream is either taken (the bytes
// still form packets) or ends the session with a log line of level 50 or
// more; none reads outside the stream (the sanitizer build checks that).
TEST_F(depacketizer, FlippedBytesNeverEndTheSessionSilently) {
  uint16_t sequence = 10;
  rtpPacket events;
  events.sequence = sequence++;
  events.extension = true;
  events.elements = {17, 4, 0, 0, 0, 3, 18, 2, 0, 1, 4, 21, 0, 0, 7, 0};
  events.payload = {24, 0};
  bytes stream = interleaved(events);
  append(stream, accessUnit(0x65, filled(60, 2), 3, sequence));
  append(stream, audioPacket({1, 2, 3}));

  // Every byte of the stream is flipped with three masks (all bits, the lowest and the highest),
  // each on a fresh session.
  for (size_t at = 0; at < stream.size(); ++at) {
    for (uint8_t mask : {0xFF, 0x01, 0x80}) {
      camera.resetStream(false);
      startPlaying(camera);
      testhost::recorder::get().clear();
      bytes corrupt = stream;
      corrupt[at] ^= mask;
      feed(camera, corrupt);
      // A corruption the parser still takes is fine; only an ended session must have logged a
      // problem.
      if (!ended()) continue;
      EXPECT_FALSE(problems().empty()) << "byte " << at << " mask " << int(mask);
    }
  }
}

}  // namespace
