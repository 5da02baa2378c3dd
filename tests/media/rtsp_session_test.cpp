// The RTSP session: request texts, response parsing, and the socket-level
// flow against a scripted peer on loopback, with a driven clock for the
// receive time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "camera/settings_application.h"
#include "media/media_streams.h"
#include "media/pixelpro_camera.h"
#include "media/rtsp_peer.h"
#include "testhost/driven_clock.h"
#include "testhost/loopback.h"
#include "testhost/recording_host.h"
#include "support/message_digest.h"
#include "hostdoc/plugin_instance.h"

using namespace mediatest;
using testhost::record;

namespace {

// The first request of a camera with default settings: CSeq 1 and the driver's default Basic
// credentials. Requests are compared byte for byte, so header order and CRLFs matter.
const char kDescribe[] =
    "DESCRIBE rtsp://127.0.0.1/gnz_media/main RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n"
    "Authorization: Basic QURNSU46NTgxMw==\r\n\r\n";
// Asks for interleaved channels 0-1 and has no Session header, since the session id only comes in
// this request's answer.
const char kSetupVideo[] =
    "SETUP rtsp://127.0.0.1/gnz_media/main/track0 RTSP/1.0\r\nCSeq: 2\r\n"
    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nAuthorization: Basic QURNSU46NTgxMw==\r\n\r\n";
// Uses channels 2-3, matching audioPacket's channel 2, and carries the session id from the video
// SETUP.
const char kSetupAudio[] =
    "SETUP rtsp://127.0.0.1/gnz_media/main/track1 RTSP/1.0\r\nCSeq: 3\r\n"
    "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: 58D2E7A9\r\n"
    "Authorization: Basic QURNSU46NTgxMw==\r\n\r\n";
// Goes to the aggregate URL without a track. The tests expect it as CSeq 4 both with and without
// the audio SETUP.
const char kPlay[] =
    "PLAY rtsp://127.0.0.1/gnz_media/main RTSP/1.0\r\nCSeq: 4\r\nSession: 58D2E7A9\r\n"
    "Authorization: Basic QURNSU46NTgxMw==\r\n\r\n";

// One H.264 video track on payload 96. The tests expect its sprop-parameter-sets to yield
// sampleSps and samplePps, and a=control:track0 to give the SETUP URL.
const char kSdp[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtkBQHsg,aM48gA==\r\na=control:track0\r\n";

// Adds the body's byte count as Content-Length and then the blank line, so these responses always
// carry a matching length.
std::string withBody(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
std::string describeOk(const std::string& sdp = kSdp) {
  return withBody("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n", sdp);
}
// The session id here must come back in PLAY and the audio SETUP. Its timeout of 60 equals the
// default the time-out table expects.
const char kSetupOk[] =
    "RTSP/1.0 200 OK\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
    "Session: 58D2E7A9;timeout=60\r\n\r\n";
const char kAudioOk[] = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 58D2E7A9;timeout=60\r\n\r\n";
const char kPlayOk[] = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 58D2E7A9\r\nRange: npt=0.000-\r\n\r\n";

// Matches exact text and level. Kind 64 records carry both, while logLines holds only text.
bool hasLog(const std::string& line, uint32_t level) {
  for (const record& r : records(64)) {
    if (r.text() == line && r.level() == level) return true;
  }
  return false;
}
// Counts exact matches, for lines that must appear once however often their cause repeats.
size_t countLog(const std::string& line) {
  size_t count = 0;
  for (const std::string& l : testhost::recorder::get().logLines()) count += l == line;
  return count;
}

// --- Responses, fed from memory ---

class rtspResponses : public ::testing::Test {
 protected:
  void SetUp() override {
    installRecorder();
  }
  // Resets the stream and, when describeDone is set, marks DESCRIBE done so that the next text is
  // read as the video SETUP's answer. It then marks a request as sent so the camera waits for a
  // response, and clears the recorder so only this response's lines remain.
  void awaitResponse(bool describeDone) {
    camera.resetStream(false);
    if (describeDone) camera.TEST_session().TEST_assumeDescribed();
    camera.TEST_assumeRequestSent();
    testhost::recorder::get().clear();
  }
  // Hands the text straight to the camera's receive step as one receive pass, with no socket
  // involved.
  void feedText(const std::string& text) {
    camera.takeReceived(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  }

  // Held by the fixture so that tests can move time with advanceMs instead of waiting.
  testhost::drivenClock clock;
  pixelproCamera camera{3, instance().typeWord(), settingsFor("Cam")};
};

TEST_F(rtspResponses, DescribeRebuildsTheParameterSetsFromTheSdp) {
  const bytes both = annexB({sampleSps(), samplePps()});
  std::string flood;
  // Each ",A" is a one-character item that decodes to no byte. With the two good items that makes
  // 15002 items, matching the single line expected.
  for (int i = 0; i < 15000; ++i) flood += ",A";
  struct row {
    const char* name;
    std::string fmtp;
    bytes parameterSets;
    const char* log;
  } rows[] = {
      {"two items", "sprop-parameter-sets=Z0LAHtkBQHsg,aM48gA==", both, nullptr},
      {"parameters after the value", "sprop-parameter-sets=Z0LAHtkBQHsg,aM48gA==;profile-level-id=42C01E", both,
       nullptr},
      {"empty pieces", "sprop-parameter-sets=,Z0LAHtkBQHsg,,aM48gA==,", both, nullptr},
      {"an item too short for one byte", "sprop-parameter-sets=Z0LAHtkBQHsg,aM", annexB({sampleSps()}),
       "Cam ignored 1 of 2 sprop-parameter-sets items"},
      {"item over 340 characters", "sprop-parameter-sets=" + std::string(344, 'Q') + ",aM48gA==",
       annexB({samplePps()}), "Cam ignored 1 of 2 sprop-parameter-sets items"},
      // A flood of items that decode to nothing is one line, not one per item.
      {"15,000 one-character items", "sprop-parameter-sets=Z0LAHtkBQHsg" + flood + ",aM48gA==", both,
       "Cam ignored 15000 of 15002 sprop-parameter-sets items"},
      {"no sprop-parameter-sets", "packetization-mode=1", {}, nullptr},
  };
  // The held text is searched, also past a Content-Length that stops short of the line.
  awaitResponse(false);
  // "v=0\r\n" is exactly 5 bytes, so Content-Length: 5 ends before the fmtp line, yet the
  // parameter sets must still be found in the held text.
  const std::string sdp = "v=0\r\na=fmtp:96 sprop-parameter-sets=Z0LAHtkBQHsg,aM48gA==\r\n";
  feedText("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 5\r\n\r\n" + sdp);
  EXPECT_TRUE(camera.session().describeDone());
  EXPECT_EQ(camera.depacketizer().parameterSets(), both);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    awaitResponse(false);
    feedText(describeOk("v=0\r\na=fmtp:96 " + r.fmtp + "\r\na=control:track0\r\n"));
    EXPECT_TRUE(camera.session().describeDone());
    // Once DESCRIBE is answered, the session stops receiving and empties its transfer buffer, so
    // the next request is due.
    EXPECT_FALSE(camera.session().receiving());
    EXPECT_EQ(camera.session().transferCount(), 0u);
    EXPECT_EQ(camera.depacketizer().parameterSets(), r.parameterSets);
    std::vector<std::string> logs = testhost::recorder::get().logLines();
    // A row without a log line expects no log lines at all, so a good fmtp must be taken silently.
    EXPECT_EQ(logs, r.log ? std::vector<std::string>{r.log} : std::vector<std::string>{});
  }
}

TEST_F(rtspResponses, DescribeWaitsForItsContentLengthAndRefusesOneBeyondTheBuffer) {
  awaitResponse(false);
  // With no length, the camera cannot know the body is complete, so DESCRIBE stays pending and the
  // session keeps receiving.
  feedText("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");  // no Content-Length: waits for the time-out
  EXPECT_FALSE(camera.session().describeDone());
  EXPECT_TRUE(camera.session().receiving());

  struct row {
    const char* length;
    const char* log;
  } rows[] = {{"65536", "Cam content length 65536 exceeds the transfer buffer"},
              {"99999999999", "Cam content length 4294967295 exceeds the transfer buffer"},
              // Read as an unsigned number: a minus sign wraps it past any buffer.
              {"-5", "Cam content length 4294967291 exceeds the transfer buffer"}};
  // Each oversized length is refused at once: DESCRIBE not done, receiving stopped, the buffer
  // emptied and a line at level 50. 99999999999 is logged as 4294967295, so an overlong number
  // stops at the 32-bit maximum.
  for (const row& r : rows) {
    SCOPED_TRACE(r.length);
    awaitResponse(false);
    feedText(std::string("RTSP/1.0 200 OK\r\nContent-Length: ") + r.length + "\r\n\r\nv=0");
    EXPECT_FALSE(camera.session().describeDone());
    EXPECT_FALSE(camera.session().receiving());
    EXPECT_EQ(camera.session().transferCount(), 0u);
    EXPECT_TRUE(hasLog(r.log, 50));
  }

  // The largest body that fits is still taken.
  awaitResponse(false);
  // 65000 bytes of body plus this head fit where 65536 did not. The body is taken whole and the
  // buffer emptied.
  const std::string head = "RTSP/1.0 200 OK\r\nContent-Length: 65000\r\n\r\n";
  feedText(head + std::string(65000, 'x'));
  EXPECT_EQ(camera.session().transferCount(), 0u);
  EXPECT_TRUE(camera.session().describeDone());
}

TEST_F(rtspResponses, VideoSetupTakesTheFirstSessionToken) {
  struct row {
    const char* response;
    const char* session;  // "" when the response leaves the session waiting
  } rows[] = {
      {"RTSP/1.0 200 OK\r\nSession: 58D2E7A9;timeout=60\r\n\r\n", "58D2E7A9"},
      {"RTSP/1.0 200 OK\r\nSession: 58D2E7A9\r\nCSeq: 2\r\n\r\n", "58D2E7A9"},
      {"RTSP/1.0 200 OK\r\nSession: ;;A1B2;timeout=5\r\n\r\n", "A1B2"},
      {"RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", ""},
      {"RTSP/1.0 200 OK\r\nSession: \r\n\r\n", ""},
      {"RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\nSession: 1234\r\n", ""},  // in a body, not a header
  };
  // Each response is read as the video SETUP's answer. The token is the first non-empty piece
  // before a ';', so ";;A1B2;timeout=5" gives A1B2. A Session line after the blank line is body
  // and is ignored.
  for (const row& r : rows) {
    SCOPED_TRACE(r.response);
    awaitResponse(true);
    feedText(r.response);
    EXPECT_EQ(camera.session().sessionId(), r.session);
    // A missing token leaves the session receiving, waiting for another answer; a token ends the
    // wait.
    EXPECT_EQ(camera.session().receiving(), camera.session().sessionId().empty());
  }
}

// --- The session on a loopback connection ---

class rtspSession : public ::testing::Test {
 protected:
  void SetUp() override {
    installRecorder();
  }
  void connect(scriptedPeer& peer) {
    // As the camera's network.service reply gives it.
    readCameraSetup(camera, {{"rtspport", std::to_string(peer.port())}}, false, false);
    attempt = platform::tickMs();
    ASSERT_TRUE(camera.connectStream("127.0.0.1", attempt));
  }
  // DESCRIBE, SETUP and PLAY answered with 200.
  void play(scriptedPeer& peer) {
    // Without audio the exchange is DESCRIBE, video SETUP and PLAY. Each request must match
    // exactly before its answer is sent.
    connect(peer);
    ASSERT_EQ(driver.nextRequest(peer), kDescribe);
    peer.send(describeOk());
    ASSERT_EQ(driver.nextRequest(peer), kSetupVideo);
    peer.send(kSetupOk);
    ASSERT_EQ(driver.nextRequest(peer), kPlay);
    peer.send(kPlayOk);
    // playDone holds only once the PLAY answer has been taken, which the streaming tests need
    // before they send RTP.
    ASSERT_TRUE(driver.until([&] { return camera.session().playDone(); }));
  }

  testhost::drivenClock clock;
  pixelproCamera camera{3, instance().typeWord(), settingsFor("Cam")};
  sessionDriver driver{camera};
  uint32_t attempt = 0;
};

TEST_F(rtspSession, SocketGoesIntoTheSetsItsStateNeedsAndOnlyOnce) {
  platform::socketSet readSet, writeSet, exceptSet;
  auto clear = [&] {
    platform::setZero(readSet);
    platform::setZero(writeSet);
    platform::setZero(exceptSet);
  };
  clear();
  // With no socket, nothing is added and -1 is returned, which the driver takes as no select to
  // run.
  EXPECT_EQ(camera.fillStreamSockets(&readSet, &writeSet, &exceptSet), -1);
  EXPECT_EQ(readSet.count + writeSet.count + exceptSet.count, 0u);

  scriptedPeer peer;
  connect(peer);
  const platform::SOCKET socket = camera.session().socket();
  // Called twice on purpose: the second call finds the socket already in the sets and leaves each
  // count at one.
  camera.fillStreamSockets(&readSet, &writeSet, &exceptSet);
  EXPECT_EQ(camera.fillStreamSockets(&readSet, &writeSet, &exceptSet), static_cast<int32_t>(socket));
  // While connecting, the socket waits in the write set for the result and in the except set for a
  // failure, not in the read set.
  EXPECT_EQ(readSet.count, 0u);
  EXPECT_EQ(writeSet.count, 1u);
  EXPECT_EQ(exceptSet.count, 1u);

  clear();
  // Once a request has been sent, the socket goes into the read set only.
  camera.TEST_assumeRequestSent();
  // The fake descriptors from 100000 upward leave exactly one free slot, and the socket still
  // takes it.
  for (uint32_t i = 0; i < platform::socketSetSize - 1; ++i) platform::setAdd(readSet, 100000 + i);
  camera.fillStreamSockets(&readSet, &writeSet, &exceptSet);
  EXPECT_TRUE(platform::setContains(readSet, socket));
  EXPECT_EQ(writeSet.count + exceptSet.count, 0u);

  platform::setZero(readSet);
  // With the set full, the socket is left out and the count stays at socketSetSize.
  for (uint32_t i = 0; i < platform::socketSetSize; ++i) platform::setAdd(readSet, 100000 + i);
  camera.fillStreamSockets(&readSet, &writeSet, &exceptSet);
  EXPECT_EQ(readSet.count, platform::socketSetSize);
  EXPECT_FALSE(platform::setContains(readSet, socket));
}

TEST_F(rtspSession, RequestsFollowOneAnotherWithAndWithoutAudio) {
  for (bool audio : {false, true}) {
    SCOPED_TRACE(audio ? "audio" : "video only");
    // Reset before reconfiguring. The recorder is cleared after readCameraSetup so that its lines
    // do not enter the counts below.
    camera.resetStream(true);
    readCameraSetup(camera, {{"audioon", audio ? "yes" : "no"}}, false, false);
    testhost::recorder::get().clear();
    scriptedPeer peer;
    connect(peer);

    // The answer to each request is sent only after that request matched. The audio SETUP is
    // inserted before PLAY only when audio is on.
    std::vector<std::pair<std::string, std::string>> exchange = {{kDescribe, describeOk()}, {kSetupVideo, kSetupOk}};
    if (audio) exchange.push_back({kSetupAudio, kAudioOk});
    exchange.push_back({kPlay, kPlayOk});
    for (const auto& step : exchange) {
      EXPECT_EQ(driver.nextRequest(peer), step.first);
      peer.send(step.second);
    }
    ASSERT_TRUE(driver.until([&] { return camera.session().playDone(); }));
    EXPECT_EQ(camera.session().sessionId(), "58D2E7A9");
    EXPECT_EQ(camera.depacketizer().parameterSets(), annexB({sampleSps(), samplePps()}));
    EXPECT_EQ(camera.session().audioTrackDone(), audio);
    EXPECT_TRUE(camera.session().receiving());
    EXPECT_EQ(camera.depacketizer().frameCapacity(), pixelproCamera::frameBufferSize);
    EXPECT_TRUE(hasLog("Cam connected", 0));
    // One "changing state to receiving" line per request: three without audio and four with it.
    EXPECT_EQ(countLog("Cam changing state to receiving"), exchange.size());

    // Nothing is sent after PLAY.
    for (int i = 0; i < 5; ++i) driver.pass();
    peer.poll();
    EXPECT_EQ(peer.received(), "");
  }
}

TEST_F(rtspSession, DescribeSplitOverSegmentsIsTakenOnlyWhenWhole) {
  scriptedPeer peer;
  connect(peer);
  ASSERT_EQ(driver.nextRequest(peer), kDescribe);
  const std::string response = describeOk();
  // Cuts fall 10 bytes into the status line, just after the last header's CRLF but before the
  // blank line, 26 bytes into the body, and one byte short of the end.
  const size_t cuts[] = {10, response.find("\r\n\r\n") + 2, response.find("\r\n\r\n") + 30, response.size() - 1};
  size_t sent = 0;
  for (size_t cut : cuts) {
    peer.send(response.substr(sent, cut - sent));
    sent = cut;
    // transferCount equal to the bytes sent shows that the camera holds every partial byte without
    // parsing the answer early.
    ASSERT_TRUE(driver.until([&] { return camera.session().transferCount() == sent; }));
    EXPECT_FALSE(camera.session().describeDone()) << "after " << sent << " bytes";
  }
  peer.poll();
  // No SETUP goes out while the answer is still incomplete.
  EXPECT_EQ(peer.takeRequest(), "");
  peer.send(response.substr(sent));
  EXPECT_EQ(driver.nextRequest(peer), kSetupVideo);
  EXPECT_EQ(camera.depacketizer().parameterSets(), annexB({sampleSps(), samplePps()}));
}

// A refusal advances the session as a 200 does; its status is named once
// per session, with the request it answered.
TEST_F(rtspSession, UnauthorizedResponseAdvancesLikeOkAndIsNamedOncePerSessionAndCode) {
  scriptedPeer peer;
  connect(peer);
  ASSERT_EQ(driver.nextRequest(peer), kDescribe);
  // A 401 with a Basic challenge and an HTML body. The camera still moves on to SETUP, but with no
  // parameter sets, since no SDP came.
  peer.send(withBody("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n",
                     "<html>401 Unauthorized</html>"));
  EXPECT_EQ(driver.nextRequest(peer), kSetupVideo);
  EXPECT_TRUE(camera.depacketizer().parameterSets().empty());
  peer.send("RTSP/1.0 454 Session Not Found\r\nCSeq: 2\r\n\r\n");
  // Waits for the 454 bytes to arrive, then runs one more pass so that the response is parsed and
  // named.
  ASSERT_TRUE(driver.until([&] { return camera.session().transferCount() > 0; }));
  driver.pass();
  EXPECT_TRUE(hasLog("Cam answered DESCRIBE with RTSP 401 Unauthorized", 50));
  // Another code is named too: a first refusal does not hide the next.
  EXPECT_EQ(countLog("Cam answered SETUP with RTSP 454 Session Not Found"), 1u);

  // The next session names its own refusal.
  camera.resetStream(false);
  // Clears the recorder so that the counts below cover only the second session.
  testhost::recorder::get().clear();
  scriptedPeer second;
  connect(second);
  ASSERT_EQ(driver.nextRequest(second), kDescribe);
  second.send(describeOk());
  ASSERT_EQ(driver.nextRequest(second), kSetupVideo);
  second.send("RTSP/1.0 454 Session Not Found\r\nCSeq: 2\r\n\r\n");
  ASSERT_TRUE(driver.until([&] { return countLog("Cam answered SETUP with RTSP 454 Session Not Found") == 1; }));
  EXPECT_TRUE(camera.session().sessionId().empty()) << "no Session header: the SETUP still waits";
  // Three more passes over the same held refusal must not name it again.
  for (int i = 0; i < 3; ++i) driver.pass();
  EXPECT_EQ(countLog("Cam answered SETUP with RTSP 454 Session Not Found"), 1u);
  // Bytes arriving behind the held refusal read it again: still named once.
  const uint32_t held = camera.session().transferCount();
  second.send("RTSP/1.0 454 Session Not Found\r\nCSeq: 2\r\n\r\n");
  ASSERT_TRUE(driver.until([&] { return camera.session().transferCount() > held; }));
  EXPECT_EQ(countLog("Cam answered SETUP with RTSP 454 Session Not Found"), 1u);
}

TEST_F(rtspSession, SetupWithoutSessionWaitsForTheReceiveTimeout) {
  scriptedPeer peer;
  connect(peer);
  ASSERT_EQ(driver.nextRequest(peer), kDescribe);
  peer.send(describeOk());
  ASSERT_EQ(driver.nextRequest(peer), kSetupVideo);
  const std::string response = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n";
  peer.send(response);
  // The answer has been taken whole but has no Session header, so the camera keeps waiting.
  ASSERT_TRUE(driver.until([&] { return camera.session().transferCount() == response.size(); }));

  // At 9999 ms of driven time the socket is kept; one more millisecond, 10000 in all, ends it.
  clock.advanceMs(9999);
  driver.pass();
  EXPECT_TRUE(camera.hasSocket());
  clock.advanceMs(1);
  driver.pass();
  EXPECT_FALSE(camera.hasSocket());
  EXPECT_TRUE(hasLog("Cam timeout receiving", 50));
  EXPECT_TRUE(hasLog("Cam changing state to send request", 0));
  // Partial: the device waits its connection interval from the last attempt.
  EXPECT_EQ(camera.session().lastConnectAttempt(), attempt);
  // No event records: the channel was never reported connected, so there is no loss to report.
  EXPECT_TRUE(records(4).empty());
  // The camera's close must reach the peer as the end of the stream.
  ASSERT_TRUE(driver.until([&] {
    peer.poll();
    return peer.closedByCamera();
  }));
}

TEST_F(rtspSession, TimeoutWhileStreamingResetsFullyAndReportsTheChannelLost) {
  scriptedPeer peer;
  play(peer);
  uint16_t sequence = 1;
  // An IDR NAL (header 0x65) of 3000 bytes split into three FU-A packets, each carrying these
  // extension elements. From them the camera is expected to report motion state 5.
  peer.send(accessUnit(0x65, filled(3000, 1), 3, sequence, {17, 4, 0, 0, 0, 5}));
  ASSERT_TRUE(driver.until([&] { return !records(1).empty(); }));
  EXPECT_TRUE(camera.running());
  EXPECT_EQ(camera.depacketizer().motionState(), 5);

  // Advancing by exactly receiveTimeoutMs is enough for the time-out to fire.
  clock.advanceMs(pixelproCamera::receiveTimeoutMs);
  driver.pass();
  EXPECT_TRUE(hasLog("Cam timeout receiving", 50));
  EXPECT_FALSE(camera.running());
  EXPECT_EQ(camera.session().lastConnectAttempt(), 0u);  // the device reconnects on its next pass
  // Resetting fully returns the motion state to -1.
  EXPECT_EQ(camera.depacketizer().motionState(), -1);
  std::vector<record> events = records(4);
  // The lost-channel event comes last and must name channel 0 with Connected="0".
  ASSERT_EQ(events.size(), 3u);  // motion, Connected 1, Connected 0
  EXPECT_NE(events[2].text().find("<Channel Number=\"0\" Connected=\"0\""), std::string::npos) << events[2].text();
}

TEST_F(rtspSession, InterleavedBytesThatCameWithThePlayResponseAreKept) {
  scriptedPeer peer;
  connect(peer);
  ASSERT_EQ(driver.nextRequest(peer), kDescribe);
  peer.send(describeOk());
  ASSERT_EQ(driver.nextRequest(peer), kSetupVideo);
  peer.send(kSetupOk);
  ASSERT_EQ(driver.nextRequest(peer), kPlay);
  const bytes first = audioPacket({1, 1, 1});
  std::string segment = kPlayOk;
  // The first audio packet rides in the same segment as the PLAY answer. Its bytes must stay in
  // the buffer, so transferCount equals the packet's size once playDone holds.
  segment.append(first.begin(), first.end());
  peer.send(segment);
  ASSERT_TRUE(driver.until([&] { return camera.session().playDone(); }));
  EXPECT_EQ(camera.session().transferCount(), first.size());

  peer.send(audioPacket({2, 2}, 501));
  // Both packets are delivered in order, including the one held since PLAY.
  ASSERT_TRUE(driver.until([&] { return records(2).size() == 2; }));
  EXPECT_EQ(records(2)[0].data, (bytes{1, 1, 1}));
  EXPECT_EQ(records(2)[1].data, (bytes{2, 2}));
}

TEST_F(rtspSession, RequestTheSocketTakesOnlyInPartIsCompletedOnLaterPasses) {
  // Small buffers on both ends and a peer that does not read yet.
  scriptedPeer peer(2048);
  peer.setReading(false);
  // 60000 bytes of credentials make the DESCRIBE larger than the 4096-byte send buffer and the
  // peer's 2048-byte receive buffer together, so a send takes only part of it.
  driver.credentials = std::string(60000, 'C');
  connect(peer);
  // Shrinks the send buffer of the camera's own socket after connect.
  ASSERT_TRUE(testhost::setSendBuffer(camera.session().socket(), 4096));
  ASSERT_TRUE(driver.until([&] {
    peer.poll();
    return camera.session().transferCount() > 0;
  }));
  EXPECT_FALSE(camera.session().receiving());
  // Only part of the request has gone out, and the camera is not yet receiving.
  EXPECT_LT(camera.session().transferCount(), camera.session().requestLength());

  peer.setReading(true);
  const std::string request = driver.nextRequest(peer);
  EXPECT_EQ(request, "DESCRIBE rtsp://127.0.0.1/gnz_media/main RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n"
                     "Authorization: Basic " + driver.credentials + "\r\n\r\n");
  EXPECT_TRUE(camera.session().receiving());
  EXPECT_GE(countLog("Cam connected"), 2u);
}

TEST_F(rtspSession, RefusedConnectAndPeerCloseEndTheSession) {
  // A bound socket that does not listen refuses connections.
  uint16_t closedPort = 0;
  // A socket that is bound but not listening gives a port whose connections are refused.
  testhost::rawSocket bound = testhost::bindLoopback(closedPort);
  ASSERT_NE(bound, testhost::noSocket);
  readCameraSetup(camera, {{"rtspport", std::to_string(closedPort)}}, false, false);
  ASSERT_TRUE(camera.connectStream("127.0.0.1", platform::tickMs()));
  EXPECT_TRUE(driver.until([&] { return !camera.hasSocket(); }));
  testhost::closeRaw(bound);
  EXPECT_TRUE(hasLog("Cam connect error 10061", 50));

  scriptedPeer peer;
  connect(peer);
  ASSERT_EQ(driver.nextRequest(peer), kDescribe);
  peer.closeConnection();
  // Closing after the DESCRIBE ends the session at level 75 and keeps the connect time as the last
  // attempt.
  EXPECT_TRUE(driver.until([&] { return !camera.hasSocket(); }));
  EXPECT_TRUE(hasLog("Cam socket closed by peer", 75));
  EXPECT_FALSE(camera.session().receiving());
  EXPECT_EQ(camera.session().lastConnectAttempt(), attempt);
}

TEST_F(rtspSession, SendAndReceiveErrorsEndTheSessionWithTheirLines) {
  if (!testhost::resetReachesThePeer()) GTEST_SKIP() << "the peer cannot reset a connection here (Wine)";
  // The level of the first log line that starts with `start`, -1 when none does.
  auto levelOf = [](const std::string& start) {
    for (const record& r : records(64))
      if (r.text().rfind(start, 0) == 0) return static_cast<int>(r.level());
    return -1;
  };
  {
    SCOPED_TRACE("receive");
    scriptedPeer peer;
    play(peer);
    // A reset after PLAY is seen on receive. It is logged at level 75 and clears playDone.
    peer.resetConnection();
    ASSERT_TRUE(driver.until([&] { return !camera.hasSocket(); }));
    EXPECT_EQ(levelOf("Cam receive socket error "), 75);
    EXPECT_FALSE(camera.session().playDone());
  }
  {
    SCOPED_TRACE("send");
    testhost::recorder::get().clear();
    scriptedPeer peer;
    connect(peer);
    ASSERT_EQ(driver.nextRequest(peer), kDescribe);
    peer.send(describeOk());
    ASSERT_TRUE(driver.until([&] { return camera.session().describeDone(); }));
    // The SETUP is due on a connection that the camera has meanwhile reset.
    peer.resetConnection();
    ASSERT_TRUE(driver.until([&] { return !camera.hasSocket(); }));
    EXPECT_EQ(levelOf("Cam send socket error "), 75);
    // The send error also clears describeDone, so a new connection starts again at DESCRIBE.
    EXPECT_FALSE(camera.session().describeDone());
  }
}

TEST_F(rtspSession, FullTransferBufferWhileStreamingEndsLikeAPeerClose) {
  scriptedPeer peer;
  play(peer);
  // A frame that claims 65,535 bytes of RTP: with its four-byte header it can
  // never fit the transfer buffer, which fills up and reads nothing more.
  bytes frame = {'$', 0, 0xFF, 0xFF};
  frame.resize(4 + 65535, 0x80);
  ASSERT_TRUE(peer.send(frame));
  ASSERT_TRUE(driver.until([&] { return !camera.hasSocket(); }));
  EXPECT_TRUE(hasLog("Cam socket closed by peer", 75));
  EXPECT_FALSE(camera.session().playDone());
  // Ending the session this way also empties the transfer buffer.
  EXPECT_EQ(camera.session().transferCount(), 0u);
}

TEST_F(rtspSession, SessionIdTooLongForTheRequestIsRefused) {
  scriptedPeer peer;
  connect(peer);
  // Credentials of 300 bytes lengthen every request, so with the long session id below the PLAY no
  // longer fits.
  driver.credentials = std::string(300, 'C');
  ASSERT_FALSE(driver.nextRequest(peer).empty());
  peer.send(describeOk());
  ASSERT_FALSE(driver.nextRequest(peer).empty());
  // A 65300-character session id is taken from the SETUP answer, but the PLAY built with it
  // exceeds the transfer buffer. The camera logs this and closes rather than sending the PLAY.
  const std::string session(65300, 'S');
  peer.send("RTSP/1.0 200 OK\r\nSession: " + session + ";timeout=60\r\n\r\n");
  ASSERT_TRUE(driver.until([&] { return !camera.hasSocket(); }));

  // The expected length is built exactly as the PLAY would be written, so the log must name that
  // very byte count.
  const size_t length = std::string("PLAY rtsp://127.0.0.1/gnz_media/main RTSP/1.0\r\nCSeq: 4\r\nSession: " + session +
                                    "\r\nAuthorization: Basic " + driver.credentials + "\r\n\r\n")
                            .size();
  EXPECT_TRUE(hasLog("Cam request of " + std::to_string(length) + " bytes exceeds the transfer buffer", 75));
  ASSERT_TRUE(driver.until([&] {
    peer.poll();
    return peer.closedByCamera();
  }));
  // After the SETUP nothing reaches the peer, not even part of a PLAY.
  EXPECT_EQ(peer.takeRequest(), "");
}


// --- Keep-alive, messages between frames, Digest ---

TEST_F(rtspResponses, SessionTimeoutOfTheVideoSetupIsBounded) {
  // A missing timeout gives 60, and the key matches in any case. Other parameters are skipped, 0
  // is raised to 5, and -5 or an empty value give 60. A huge value is held at 86400.
  struct row {
    const char* session;
    uint32_t seconds;
  } rows[] = {
      {"58D2E7A9;timeout=8", 8},         {"58D2E7A9", 60},
      {"58D2E7A9;TimeOut=30", 30},       {"58D2E7A9;x=1;timeout=20", 20},
      {"58D2E7A9;timeout=0", 5},         {"58D2E7A9;timeout=-5", 60},
      {"58D2E7A9;timeout=", 60},         {"58D2E7A9;timeout=99999999999", 86400},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.session);
    awaitResponse(true);
    feedText(std::string("RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: ") + r.session + "\r\n\r\n");
    EXPECT_EQ(camera.session().sessionId(), "58D2E7A9");
    EXPECT_EQ(camera.session().timeoutSeconds(), r.seconds);
  }
}

// What arrives between frames while playing: whole RTSP messages are
// skipped, one that can never end within the buffer ends the session with
// its line, anything else is a broken stream as before.
TEST_F(rtspResponses, MessagesBetweenFramesAreSkippedOrEndTheSession) {
  const bytes packet = audioPacket({7, 7});
  const std::string frame(packet.begin(), packet.end());
  // In the first row the body begins with '$', which could pass for an interleaved frame.
  // Content-Length 4 must make the camera skip it as body.
  struct row {
    const char* name;
    std::string between;
    bool ends;
    const char* log;
  } rows[] = {
      {"answer with a body", "RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: 4\r\n\r\n$abc", false, nullptr},
      {"request of the server", "GET_PARAMETER rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: 9\r\n\r\n", false, nullptr},
      {"content length 2^31", "RTSP/1.0 200 OK\r\ncontent-length: 2147483648\r\n\r\n", true,
       "Cam RTSP message between frames exceeds the transfer buffer"},
      {"no blank line for 64 KiB", "RTSP/1.0 200 OK\r\n" + std::string(70000, 'h'), true,
       "Cam RTSP message between frames exceeds the transfer buffer"},
      {"not a message", "RTSQ/1.0 200 OK\r\n\r\n", true, "Cam received invalid RTP packet"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    camera.resetStream(false);
    camera.TEST_assumePlaying("58D2E7A9");
    testhost::recorder::get().clear();
    // Cut into two pieces inside the message: a part waits for the rest.
    const std::string all = frame + r.between + frame;
    // The first piece ends 3 bytes into the text between the frames. That partial message must be
    // held without ending the session.
    const size_t cut = frame.size() + 3;
    feedText(all.substr(0, cut));
    EXPECT_TRUE(camera.session().playDone());
    feedText(all.substr(cut));
    EXPECT_EQ(!camera.session().playDone(), r.ends);
    if (r.log) {
      EXPECT_TRUE(hasLog(r.log, 50));
    } else {
      // A skipped message lets both audio packets through and leaves the buffer empty.
      EXPECT_EQ(records(2).size(), 2u);
      EXPECT_EQ(camera.session().transferCount(), 0u);
    }
  }
}

// The value of `name` in a Digest Authorization header of `request`, quotes removed.
std::string digestParameter(const std::string& request, const std::string& name) {
  // Searches for " name=" with its leading space, so "nonce" does not match inside "cnonce". A
  // quoted value ends at the next quote and a bare one at a comma or CR, so nc=00000001, gives
  // 00000001. A missing name gives "".
  const size_t at = request.find(" " + name + "=");
  if (at == std::string::npos) return "";
  size_t start = at + name.size() + 2;
  const bool quotedValue = request[start] == '"';
  if (quotedValue) ++start;
  const size_t end = request.find_first_of(quotedValue ? "\"" : ",\r", start);
  return request.substr(start, end - start);
}

// Rebuilds the qop=auth answer from the request's own uri, nc and cnonce: MD5 of
// HA1:nonce:nc:cnonce:auth:HA2. HA1 hashes user, realm and password, and HA2 hashes method and
// uri.
std::string expectedMd5Response(const std::string& request, const std::string& method, const std::string& nonce) {
  const std::string ha1 = md5Hex("ADMIN:cam:5813");
  const std::string ha2 = md5Hex(method + ":" + digestParameter(request, "uri"));
  return md5Hex(ha1 + ":" + nonce + ":" + digestParameter(request, "nc") + ":" + digestParameter(request, "cnonce") +
                ":auth:" + ha2);
}

TEST_F(rtspSession, KeepAliveEveryHalfTimeoutWhileFramesAndAnswersInterleave) {
  scriptedPeer peer;
  connect(peer);
  ASSERT_EQ(driver.nextRequest(peer), kDescribe);
  peer.send(describeOk());
  ASSERT_EQ(driver.nextRequest(peer), kSetupVideo);
  // A timeout of 8 s puts keep-alives 4000 ms apart.
  peer.send("RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 58D2E7A9;timeout=8\r\n\r\n");
  ASSERT_EQ(driver.nextRequest(peer), kPlay);
  peer.send(kPlayOk);
  ASSERT_TRUE(driver.until([&] { return camera.session().playDone(); }));

  const std::string keepAlive =
      "OPTIONS rtsp://127.0.0.1/gnz_media/main RTSP/1.0\r\nCSeq: 5\r\nSession: 58D2E7A9\r\n"
      "Authorization: Basic QURNSU46NTgxMw==\r\n\r\n";
  // At 3999 ms no OPTIONS goes out. One more millisecond sends it with CSeq 5 and the session id.
  clock.advanceMs(3999);
  EXPECT_EQ(driver.nextRequest(peer, 100), "");
  clock.advanceMs(1);
  EXPECT_EQ(driver.nextRequest(peer), keepAlive);
  EXPECT_EQ(driver.nextRequest(peer, 100), "") << "one keep-alive per half time-out";

  // The answer and a request of the server arrive between frames, cut across segments.
  const bytes packet = audioPacket({5});
  const std::string frame(packet.begin(), packet.end());
  const std::string stream = frame + "RTSP/1.0 200 OK\r\nCSeq: 5\r\nPublic: OPTIONS\r\n\r\n" + frame +
                             "SET_PARAMETER rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 2\r\n\r\nx\n" + frame;
  // The stream goes out in 17-byte pieces with a pass after each, so answers and requests are cut
  // across many reads; all three audio packets must still arrive.
  for (size_t at = 0; at < stream.size(); at += 17) {
    peer.send(stream.substr(at, 17));
    driver.pass(1);
  }
  ASSERT_TRUE(driver.until([&] { return records(2).size() == 3; })) << ::testing::PrintToString(testhost::recorder::get().logLines());
  EXPECT_TRUE(camera.hasSocket());

  // Odd answers and none at all leave the session running; the odd one is named once.
  clock.advanceMs(4000);
  std::string second = driver.nextRequest(peer);
  EXPECT_NE(second.find("CSeq: 6\r\n"), std::string::npos) << second;
  peer.send("RTSP/1.0 400 Bad Request\r\nCSeq: 5\r\n\r\n");
  clock.advanceMs(4000);
  EXPECT_NE(driver.nextRequest(peer).find("CSeq: 7\r\n"), std::string::npos);
  peer.send("RTSP/1.0 400 Bad Request\r\nCSeq: 6\r\n\r\n");
  ASSERT_TRUE(driver.until([&] { return countLog("Cam keep-alive answered RTSP 400 Bad Request") == 1; }));
  peer.send(frame);
  ASSERT_TRUE(driver.until([&] { return records(2).size() == 4; }));
  clock.advanceMs(4000);
  EXPECT_NE(driver.nextRequest(peer).find("CSeq: 8\r\n"), std::string::npos);
  EXPECT_TRUE(camera.hasSocket());
  EXPECT_EQ(countLog("Cam keep-alive answered RTSP 400 Bad Request"), 1u);

  // A 401 with a Digest challenge to a keep-alive is answered at once.
  peer.send("RTSP/1.0 401 Unauthorized\r\nCSeq: 8\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"k2\", qop=auth\r\n\r\n");
  const std::string answered = driver.nextRequest(peer);
  EXPECT_EQ(answered.rfind("OPTIONS rtsp://127.0.0.1/gnz_media/main RTSP/1.0\r\nCSeq: 9\r\nSession: 58D2E7A9\r\n"
                           "Authorization: Digest username=\"ADMIN\", realm=\"cam\", nonce=\"k2\", ",
                           0),
            0u)
      << answered;
  // The response can only be checked against a digest built from the request's own nc and cnonce.
  EXPECT_EQ(digestParameter(answered, "response"), expectedMd5Response(answered, "OPTIONS", "k2"));
}

// The first request goes with Basic; a Digest challenge sends it again with
// the answer, a stale nonce is renewed without a line, and the same nonce
// refused again is named as any refusal.
TEST_F(rtspSession, DigestChallengeIsAnsweredAndARepeatedOneIsARefusal) {
  scriptedPeer peer;
  connect(peer);
  ASSERT_EQ(driver.nextRequest(peer), kDescribe);
  // Both a Basic and a Digest challenge arrive. The camera answers with Digest and sends DESCRIBE
  // again as CSeq 2, carrying the opaque value.
  peer.send(withBody("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
                     "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\", opaque=\"op\"\r\n",
                     "denied"));
  const std::string first = driver.nextRequest(peer);
  EXPECT_EQ(first.rfind("DESCRIBE rtsp://127.0.0.1/gnz_media/main RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n"
                        "Authorization: Digest username=\"ADMIN\", realm=\"cam\", nonce=\"n1\", "
                        "uri=\"rtsp://127.0.0.1/gnz_media/main\", response=\"",
                        0),
            0u)
      << first;
  EXPECT_EQ(digestParameter(first, "response"), expectedMd5Response(first, "DESCRIBE", "n1"));
  EXPECT_EQ(digestParameter(first, "opaque"), "op");
  EXPECT_EQ(digestParameter(first, "nc"), "00000001");

  peer.send("RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n2\", "
            "qop=\"auth\", stale=true\r\n\r\n");
  const std::string renewed = driver.nextRequest(peer);
  // A stale nonce brings another DESCRIBE, CSeq 3, under nonce n2.
  EXPECT_NE(renewed.find("CSeq: 3\r\n"), std::string::npos) << renewed;
  EXPECT_EQ(digestParameter(renewed, "nonce"), "n2");
  EXPECT_EQ(digestParameter(renewed, "response"), expectedMd5Response(renewed, "DESCRIBE", "n2"));
  peer.send(describeOk());
  const std::string setup = driver.nextRequest(peer);
  EXPECT_EQ(setup.rfind("SETUP rtsp://127.0.0.1/gnz_media/main/track0 RTSP/1.0\r\nCSeq: 4\r\n", 0), 0u) << setup;
  // The SETUP is the second request sent under n2, and its nc is 00000002.
  EXPECT_EQ(digestParameter(setup, "nc"), "00000002");
  EXPECT_EQ(digestParameter(setup, "uri"), "rtsp://127.0.0.1/gnz_media/main/track0");
  EXPECT_EQ(digestParameter(setup, "response"), expectedMd5Response(setup, "SETUP", "n2"));
  // Renewing after a challenge or a stale nonce is silent; no refusal is named.
  EXPECT_EQ(countLog("Cam answered DESCRIBE with RTSP 401 Unauthorized"), 0u);

  const std::string refusal =
      "RTSP/1.0 401 Unauthorized\r\nCSeq: 4\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n2\", qop=auth\r\n\r\n";
  peer.send(refusal);
  ASSERT_TRUE(driver.until([&] { return countLog("Cam answered SETUP with RTSP 401 Unauthorized") == 1; }));
  // The same nonce refused again is named once, and the SETUP is not sent again within 100 ms.
  EXPECT_EQ(driver.nextRequest(peer, 100), "") << "a refused answer is not sent again";
}

}  // namespace
