// The control channel against a peer on 127.0.0.1, driven through
// prepareSelect and serviceSockets with a driven tick: the bytes on the wire,
// the query sequence, pacing, time-outs, send and receive errors, big replies.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "camera/cgi_reply.h"
#include "camera/device_fixture.h"
#include "camera/loopback_peer.h"
#include "camera/pixelpro_device.h"
#include "media/media_streams.h"
#include "media/rtsp_peer.h"
#include "support/message_digest.h"
#include "testhost/loopback.h"

namespace {

using cameratest::fakeCamera;
using cameratest::httpReply;
using cameratest::loopbackPeer;
using cameratest::queuedCommands;
using cameratest::runPass;
using cameratest::runUntil;

// A port on 127.0.0.1 that nothing listens on.
uint16_t refusedPort() { return testhost::closedLoopbackPort(); }

class ControlChannel : public cameratest::deviceTest {
 protected:
  // Points the device at 127.0.0.1:`port` with credentials; queues the ten queries.
  void configureFor(uint16_t port) {
    std::string xml = "<Device Number=\"3\" ipAddress=\"127.0.0.1\" Port=\"" + std::to_string(port) +
                      "\" username=\"ADMIN\" password=\"5813\"/>";
    ASSERT_TRUE(cameratest::configureWith(device, xml, false));
  }
  // A control-channel line as the device writes it: "127.0.0.1:PORT text".
  std::string named(const std::string& text) const {
    return "127.0.0.1:" + std::to_string(device.port()) + " " + text;
  }
  bool waitFor(const std::function<bool()>& done, int deadlineMs = 5000) {
    return runUntil(device, done, deadlineMs, &changes);
  }
  // A camera that answers the control channel on `peer` and names the port of
  // `rtsp`, a scripted RTSP server, as its RTSP port.
  struct cameraWithRtsp {
    static fakeCamera::setup naming(uint16_t rtspPort) {
      fakeCamera::setup setup = fakeCamera::defaultSetup();
      setup["network.service"]["rtspport"] = std::to_string(rtspPort);
      return setup;
    }
    mediatest::scriptedPeer rtsp;
    fakeCamera camera{naming(rtsp.port())};
    loopbackPeer peer{[this](size_t, const std::string& request) { return camera.answer(request); }};
  };

  // Answers DESCRIBE (with parameter sets), SETUP and PLAY of one session on
  // `rtsp`; true once the device has taken the PLAY answer.
  bool servePlay(mediatest::scriptedPeer& rtsp) {
    const std::string sdp =
        "m=video 0 RTP/AVP 96\r\na=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtkBQHsg,aM48gA==\r\n";
    const std::string responses[] = {
        "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
        "RTSP/1.0 200 OK\r\nSession: 58D2E7A9;timeout=60\r\n\r\n", "RTSP/1.0 200 OK\r\n\r\n"};
    for (const std::string& response : responses) {
      std::string request;
      if (!waitFor([&] {
            rtsp.poll();
            request = rtsp.takeRequest();
            return !request.empty();
          }))
        return false;
      rtsp.send(response);
    }
    return waitFor([&] { return device.media().session().playDone(); });
  }
  // The first pass by hand, with the send buffer made small before the first
  // send, so that a big request goes out only in part.
  void firstPassWithSmallSendBuffer() {
    static platform::socketSet readSet, writeSet, exceptSet;
    platform::setZero(readSet);
    platform::setZero(writeSet);
    platform::setZero(exceptSet);
    int32_t highest = device.prepareSelect(cameratest::now(), &readSet, &writeSet, &exceptSet);
    ASSERT_NE(device.control().socket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(testhost::setSendBuffer(device.control().socket(), 4096));
    ASSERT_EQ(platform::selectSockets(highest + 1, &readSet, &writeSet, &exceptSet, 2, 0), 1);
    device.serviceSockets(cameratest::now(), &readSet, &writeSet, &exceptSet);
  }

  pixelproDevice device{3};
  int changes = 0;  // passes whose serviceSockets returned true
};

TEST_F(ControlChannel, SendsExactBytesAndTheTenQueriesInOrderThenTheCorrections) {
  fakeCamera camera;
  loopbackPeer peer([&](size_t, const std::string& request) { return camera.answer(request); });
  configureFor(peer.port());

  ASSERT_TRUE(waitFor([&] { return peer.requests().size() >= 1; }));
  EXPECT_EQ(peer.requests()[0],
            "GET http://127.0.0.1/cgi-bin/action.fcgi?gnz_api=get_setup.video.install HTTP/1.0\r\n"
            "Authorization: Basic QURNSU46NTgxMw==\r\n\r\n");

  ASSERT_TRUE(waitFor([&] { return device.control().requests().empty() && !device.control().awaitingReply() &&
                                   device.control().socket() == platform::INVALID_SOCKET; }));
  std::vector<std::string> expected = cameratest::setupQueries();
  expected.push_back("set_setup.video.install&capture_mode=0&ff_mode=60&install_mode=off");
  expected.push_back("set_setup.event.alarm_port&in_enable=yes&in_type=no&out_oper=useroff");
  EXPECT_EQ(peer.commands(), expected);
  EXPECT_EQ(peer.connections(), 12u);  // one connection per request
  EXPECT_EQ(changes, 1);               // true once, when the queue emptied
  EXPECT_EQ(camera.value("video.install", "install_mode"), "off");
  EXPECT_EQ(camera.value("event.alarm_port", "in_enable"), "yes");

  // What the replies taught the device.
  EXPECT_EQ(device.brand(), "OEMBRAND");
  EXPECT_EQ(device.model(), "ZN-C2M");
  EXPECT_EQ(device.serial(), "00:11:22:33:44:55");
  EXPECT_EQ(device.firmware(), "1.2.3");
  EXPECT_EQ(device.captureMode(), 0);
  EXPECT_FALSE(device.rate50Hz());
  EXPECT_EQ(device.cameraSetup().size(), 6u);
  // The whole sequence ran at one tick: every complete reply lets the next
  // query connect at once.
  for (const std::string& line : logLines()) {
    EXPECT_FALSE(line.rfind("127.0.0.1", 0) == 0 && line.find("error") != std::string::npos) << line;
  }
}

TEST_F(ControlChannel, MediaSessionStartsOnlyOnceTheQueueIsEmpty) {
  fakeCamera camera;
  loopbackPeer peer([&](size_t, const std::string& request) { return camera.answer(request); });
  configureFor(peer.port());
  bool startedEarly = false;
  ASSERT_TRUE(waitFor([&] {
    bool idle = device.control().requests().empty() && !device.control().awaitingReply();
    if (!idle && device.media().lastConnectAttempt() != 0) startedEarly = true;
    return idle && device.media().lastConnectAttempt() != 0;
  }));
  EXPECT_FALSE(startedEarly);
  EXPECT_EQ(device.media().lastConnectAttempt(), clock.tickMs());
}

TEST_F(ControlChannel, VideoNotEnabledKeepsTheMediaSessionStopped) {
  loopbackPeer peer([](size_t, const std::string&) { return loopbackPeer::response{loopbackPeer::action::reply, httpReply("")}; });
  configureFor(peer.port());
  const char* videoOff = R"(<Device><Codec><Encoder><Channel Enabled="0"/></Encoder></Codec></Device>)";
  ASSERT_TRUE(cameratest::configureWith(device, videoOff, false));
  ASSERT_FALSE(device.media().settings().videoEnabled);
  ASSERT_TRUE(waitFor([&] { return device.control().requests().empty() && !device.control().awaitingReply(); }));
  for (int i = 0; i < 3; ++i) runPass(device);
  EXPECT_EQ(device.media().lastConnectAttempt(), 0u);
  EXPECT_FALSE(device.media().hasSocket());
}

TEST_F(ControlChannel, RefusedConnectionIsRetriedAfterSecondsPerConnect) {
  cameratest::handedSettings().secondsPerConnect = 10;
  configureFor(refusedPort());
  uint32_t start = clock.tickMs();
  ASSERT_TRUE(waitFor([&] { return hasLog(named("connect error 10061")); }));
  EXPECT_EQ(device.control().socket(), platform::INVALID_SOCKET);
  EXPECT_EQ(device.control().lastConnectAttempt(), start);
  EXPECT_EQ(testhost::recorder::get().ofKind(64).back().level(), 50u);

  // Not before 10,000 ms have passed since the attempt.
  clock.advanceMs(9999);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(runPass(device).highest, -1);
  EXPECT_EQ(countLog(named("connect error 10061")), 1u);

  // Now a peer listens; the front query is still the first one.
  fakeCamera camera;
  loopbackPeer peer([&](size_t, const std::string& request) { return camera.answer(request); });
  ASSERT_TRUE(cameratest::configureWith(device, "<Device Port=\"" + std::to_string(peer.port()) + "\"/>", false));
  clock.advanceMs(1);
  ASSERT_TRUE(waitFor([&] { return peer.requests().size() >= 3; }));
  std::vector<std::string> commands = peer.commands();
  EXPECT_EQ(commands[0], "get_setup.video.install");
  EXPECT_EQ(commands[1], "get_setup.video.camera");  // right after a complete reply, at the same tick
  EXPECT_EQ(clock.tickMs(), start + 10000);
}

TEST_F(ControlChannel, SilentCameraTimesOutAfterSixtySecondsWithoutStallingTheLoop) {
  fakeCamera camera;
  loopbackPeer peer([&](size_t index, const std::string& request) {
    if (index == 0) return loopbackPeer::response{loopbackPeer::action::silent, ""};
    return camera.answer(request);
  });
  configureFor(peer.port());
  ASSERT_TRUE(waitFor([&] { return device.control().awaitingReply(); }));
  uint32_t sent = device.control().lastActivity();

  // Each pass returns within its select wait while the camera is silent.
  auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) runPass(device, 20);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));

  clock.setTickMs(sent + 59999);
  runPass(device, 20);
  EXPECT_TRUE(device.control().awaitingReply());
  EXPECT_FALSE(hasLog(named("timeout receiving")));
  clock.setTickMs(sent + 60000);
  runPass(device, 20);
  EXPECT_TRUE(hasLog(named("timeout receiving")));

  // The lost query is not repeated; the next one follows (60 s > SecondsPerConnect).
  ASSERT_TRUE(waitFor([&] { return peer.requests().size() >= 2; }));
  EXPECT_EQ(peer.commands()[1], "get_setup.video.camera");
  EXPECT_EQ(device.control().requests().size(), 8u);
}

TEST_F(ControlChannel, ReceiveErrorDoesNotResendAndWaitsForTheInterval) {
  if (!testhost::resetReachesThePeer()) GTEST_SKIP() << "the peer cannot reset a connection here (Wine)";
  fakeCamera camera;
  loopbackPeer peer([&](size_t index, const std::string& request) {
    if (index == 0) return loopbackPeer::response{loopbackPeer::action::reset, ""};
    return camera.answer(request);
  });
  configureFor(peer.port());
  ASSERT_TRUE(waitFor([&] { return hasLog(named("recv error 10054")); }));
  EXPECT_EQ(device.control().socket(), platform::INVALID_SOCKET);
  EXPECT_EQ(device.control().requests().size(), 9u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(runPass(device).highest, -1);  // the connect time was not reset

  clock.advanceMs(10000);
  ASSERT_TRUE(waitFor([&] { return peer.requests().size() >= 2; }));
  EXPECT_EQ(peer.commands()[1], "get_setup.video.camera");
}

TEST_F(ControlChannel, ReplyClosedWithoutDataFilesNothingAndMovesOn) {
  loopbackPeer peer([](size_t index, const std::string&) {
    if (index == 0) return loopbackPeer::response{loopbackPeer::action::closeNoReply, ""};
    return loopbackPeer::response{loopbackPeer::action::reply, httpReply("audioon=no\r\n")};
  });
  configureFor(peer.port());
  ASSERT_TRUE(waitFor([&] { return peer.requests().size() >= 2; }));
  EXPECT_EQ(peer.commands()[1], "get_setup.video.camera");
}

TEST_F(ControlChannel, SendErrorKeepsTheRequestAndResendsItWhole) {
  // A request larger than the peer and the socket buffers take at once.
  loopbackPeer peer([](size_t, const std::string&) {
    return loopbackPeer::response{loopbackPeer::action::reply, httpReply("return_code=0\r\n")};
  }, 4096);
  cameratest::connectTo(device, "127.0.0.1", peer.port());
  std::string command = "set_setup.test&data=" + std::string(60000, 'd');
  device.queueRequest(command);
  ASSERT_EQ(device.control().requests().size(), 1u);
  std::string text = device.control().requests().front();

  peer.holdUnread(true);
  ASSERT_NO_FATAL_FAILURE(firstPassWithSmallSendBuffer());
  EXPECT_GT(device.control().transferred(), 0u);
  for (int i = 0; i < 5; ++i) runPass(device, 20);
  ASSERT_LT(device.control().transferred(), text.size());  // partly sent: still at the front
  EXPECT_EQ(device.control().requests().size(), 1u);
  EXPECT_FALSE(device.control().awaitingReply());

  peer.resetHeld();
  ASSERT_TRUE(waitFor([&] { return device.control().socket() == platform::INVALID_SOCKET; }));
  bool sendError = false;
  for (const std::string& line : logLines()) sendError |= line.rfind(named("send error "), 0) == 0;
  EXPECT_TRUE(sendError);
  EXPECT_EQ(device.control().requests().size(), 1u);
  EXPECT_EQ(device.control().transferred(), 0u);

  peer.holdUnread(false);
  clock.advanceMs(10000);
  ASSERT_TRUE(waitFor([&] { return device.control().requests().empty() && !device.control().isOpen(); }));
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0], text);
}

TEST_F(ControlChannel, PartlySentRequestIsNeverTimedOut) {
  // The reply time-out counts only while a reply is awaited: a request that
  // the camera takes slowly stays on the wire however long that lasts.
  loopbackPeer peer([](size_t, const std::string&) {
    return loopbackPeer::response{loopbackPeer::action::reply, httpReply("return_code=0\r\n")};
  }, 4096);
  cameratest::connectTo(device, "127.0.0.1", peer.port());
  device.queueRequest("set_setup.test&data=" + std::string(60000, 'd'));
  peer.holdUnread(true);
  ASSERT_NO_FATAL_FAILURE(firstPassWithSmallSendBuffer());
  for (int i = 0; i < 3; ++i) runPass(device, 20);
  ASSERT_GT(device.control().transferred(), 0u);
  ASSERT_FALSE(device.control().awaitingReply());
  const uint32_t sentSoFar = device.control().transferred();

  clock.advanceMs(61000);
  runPass(device, 20);
  clock.advanceMs(600000);
  runPass(device, 20);
  EXPECT_NE(device.control().socket(), platform::INVALID_SOCKET);
  EXPECT_EQ(device.control().transferred(), sentSoFar);
  EXPECT_FALSE(hasLog(named("timeout receiving")));
  EXPECT_EQ(device.control().requests().size(), 1u);
}

TEST_F(ControlChannel, DisablingClosesTheOpenControlConnectionAndTheMediaSession) {
  // The camera answers the queries, then holds an autofocus request
  // unanswered; its RTSP port takes the media connection and stays silent.
  loopbackPeer rtsp([](size_t, const std::string&) { return loopbackPeer::response{loopbackPeer::action::silent, ""}; });
  fakeCamera::setup setup = fakeCamera::defaultSetup();
  setup["network.service"]["rtspport"] = std::to_string(rtsp.port());
  fakeCamera camera(setup);
  loopbackPeer peer([&](size_t, const std::string& request) {
    if (cameratest::commandOf(request) == "set_setup.video.af&af_cmd=oneshot")
      return loopbackPeer::response{loopbackPeer::action::silent, ""};
    return camera.answer(request);
  });
  configureFor(peer.port());
  ASSERT_TRUE(waitFor([&] { return device.media().hasSocket() && device.media().session().receiving(); }));
  device.queueRequest("set_setup.video.af&af_cmd=oneshot");
  ASSERT_TRUE(waitFor([&] { return device.control().awaitingReply(); }));
  ASSERT_TRUE(device.media().hasSocket());

  // Through a configuration: both connections end at once.
  ASSERT_TRUE(cameratest::configureWith(device, R"(<Device Enabled="0"/>)", false));
  runPass(device, 20);
  EXPECT_EQ(device.control().socket(), platform::INVALID_SOCKET);
  EXPECT_FALSE(device.control().awaitingReply());
  EXPECT_FALSE(device.media().hasSocket());
  EXPECT_FALSE(device.media().session().receiving());

  // And every pass of a disabled device keeps them closed, whatever opened them.
  ASSERT_TRUE(cameratest::configureWith(device, R"(<Device Enabled="1"/>)", false));
  clock.advanceMs(20000);
  ASSERT_TRUE(waitFor([&] { return device.media().hasSocket(); }));
  device.queueRequest("set_setup.video.af&af_cmd=oneshot");
  ASSERT_TRUE(waitFor([&] { return device.control().awaitingReply(); }));
  device.TEST_disableKeepingConnections();
  runPass(device, 20);
  EXPECT_EQ(device.control().socket(), platform::INVALID_SOCKET);
  EXPECT_FALSE(device.media().hasSocket());
  EXPECT_EQ(device.control().requests().size(), 0u) << "the queue is kept as it was";
}

TEST_F(ControlChannel, StreamingTimeOutReconnectsAtOnceAndAnEarlyOneWaitsTheInterval) {
  // Seen through prepareSelect: a session that had video reconnects on the
  // next pass after its receive time-out; one that never got a key frame
  // waits SecondsPerConnect (here 30 s) from its previous attempt.
  cameratest::handedSettings().secondsPerConnect = 30;
  cameraWithRtsp served;
  mediatest::scriptedPeer& rtsp = served.rtsp;
  configureFor(served.peer.port());
  ASSERT_TRUE(waitFor([&] { return device.media().hasSocket(); }));

  // Serves one session up to PLAY; with `keyFrame` also one IDR access unit.
  auto serve = [&](bool keyFrame) {
    if (!servePlay(rtsp)) return false;
    if (keyFrame) {
      uint16_t sequence = 1;
      rtsp.send(mediatest::accessUnit(0x65, mediatest::filled(500, 1), 2, sequence));
      if (!waitFor([&] { return device.media().depacketizer().streaming(); })) return false;
    }
    return true;
  };

  ASSERT_TRUE(serve(true));
  uint32_t attempt = device.media().lastConnectAttempt();
  clock.advanceMs(pixelproCamera::receiveTimeoutMs);
  runPass(device, 20);  // the time-out ends the session
  EXPECT_TRUE(hasLog("Camera timeout receiving"));
  runPass(device, 20);  // and the next pass reconnects, at the same tick
  EXPECT_TRUE(device.media().hasSocket());
  EXPECT_EQ(device.media().lastConnectAttempt(), clock.tickMs());
  EXPECT_LT(device.media().lastConnectAttempt() - attempt, 30000u);

  rtsp.closeConnection();  // the camera's end of the first session
  ASSERT_TRUE(serve(false));
  attempt = device.media().lastConnectAttempt();
  clock.advanceMs(pixelproCamera::receiveTimeoutMs);
  runPass(device, 20);
  EXPECT_FALSE(device.media().hasSocket());
  for (int i = 0; i < 3; ++i) runPass(device, 20);
  EXPECT_FALSE(device.media().hasSocket()) << "no video yet: the interval applies";
  clock.setTickMs(attempt + 29999);
  runPass(device, 20);
  EXPECT_FALSE(device.media().hasSocket());
  clock.setTickMs(attempt + 30000);
  runPass(device, 20);
  EXPECT_TRUE(device.media().hasSocket());
  EXPECT_EQ(device.media().lastConnectAttempt(), attempt + 30000);
}

TEST_F(ControlChannel, SessionThatDeliveredVideoReconnectsAtOnceAfterEveryKindOfBreak) {
  // A session that delivered video and then broke on bad data, a lost
  // packet or a close reconnects on the next pass; the same break before the
  // first key frame waits SecondsPerConnect (here 30 s) from the last attempt.
  cameratest::handedSettings().secondsPerConnect = 30;
  struct breakKind {
    const char* name;
    const char* line;  // the line after the camera's name
    std::function<void(mediatest::scriptedPeer&)> send;
  } kinds[] = {
      {"sequence gap", "received sequence 9 expected 2",
       [](mediatest::scriptedPeer& rtsp) {
         uint16_t sequence = 9;
         rtsp.send(mediatest::accessUnit(0x41, mediatest::filled(100, 2), 1, sequence));
       }},
      {"invalid packet", "received invalid RTP packet", [](mediatest::scriptedPeer& rtsp) { rtsp.send("\x01xyz"); }},
      {"close mid-picture", "socket closed by peer",
       [](mediatest::scriptedPeer& rtsp) {
         uint16_t sequence = 2;
         const mediatest::bytes unit = mediatest::accessUnit(0x41, mediatest::filled(3000, 3), 3, sequence);
         rtsp.send(std::string(unit.begin(), unit.begin() + 1500));
         rtsp.closeConnection();
       }},
  };
  cameraWithRtsp served;
  mediatest::scriptedPeer& rtsp = served.rtsp;
  configureFor(served.peer.port());
  ASSERT_TRUE(waitFor([&] { return device.media().hasSocket(); }));

  // Serves one session up to PLAY and one access unit of sequence 1: an IDR
  // picture that starts the video when `keyFrame`, else a picture that does not.
  auto serve = [&](bool keyFrame) {
    if (!servePlay(rtsp)) return false;
    uint16_t sequence = 1;
    rtsp.send(mediatest::accessUnit(keyFrame ? 0x65 : 0x41, mediatest::filled(500, 1), 1, sequence));
    if (!waitFor([&] { return device.media().depacketizer().ssrc() != 0; })) return false;
    return device.media().depacketizer().streaming() == keyFrame;
  };

  for (const breakKind& kind : kinds) {
    for (bool delivered : {true, false}) {
      SCOPED_TRACE(std::string(kind.name) + (delivered ? " after video" : " before video"));
      testhost::recorder::get().clear();
      ASSERT_TRUE(serve(delivered));
      const uint32_t attempt = device.media().lastConnectAttempt();
      kind.send(rtsp);
      ASSERT_TRUE(waitFor([&] { return !device.media().hasSocket(); }));
      EXPECT_TRUE(hasLog(std::string("Camera ") + kind.line));
      rtsp.closeConnection();
      runPass(device, 20);
      if (delivered) {
        EXPECT_TRUE(device.media().hasSocket()) << "video had flowed: at once";
        EXPECT_EQ(device.media().lastConnectAttempt(), clock.tickMs());
      } else {
        EXPECT_FALSE(device.media().hasSocket()) << "no video yet: the interval applies";
        clock.setTickMs(attempt + 29999);
        runPass(device, 20);
        EXPECT_FALSE(device.media().hasSocket());
        clock.setTickMs(attempt + 30000);
        runPass(device, 20);
        EXPECT_TRUE(device.media().hasSocket());
      }
    }
  }
}

std::string sizedReply(size_t size) {
  std::string text = "HTTP/1.0 200 OK\r\n\r\naudioon=no\r\n";
  for (int i = 0; text.size() < size; ++i) text += "k" + std::to_string(i) + "=v\r\n";
  text.resize(size);
  return text;
}

TEST_F(ControlChannel, RepliesOfTheBufferSizeAndLargerAreHandledAsComplete) {
  const std::string exact = sizedReply(65535);
  const std::string larger = sizedReply(200000);
  loopbackPeer peer([&](size_t index, const std::string&) {
    return loopbackPeer::response{loopbackPeer::action::reply, index == 0 ? exact : larger};
  });
  configureFor(peer.port());
  ASSERT_TRUE(waitFor([&] { return device.control().requests().size() == 9 && !device.control().awaitingReply(); }));
  setupSection first = device.cameraSetup().at("audio.setup");
  setupSection expected = parseReplyText(exact.c_str());
  EXPECT_EQ(first, expected);

  ASSERT_TRUE(waitFor([&] { return device.control().requests().size() == 8 && !device.control().awaitingReply(); }));
  EXPECT_EQ(device.cameraSetup().at("audio.setup"), parseReplyText(larger.substr(0, 65535).c_str()));
  ASSERT_TRUE(waitFor([&] { return peer.requests().size() >= 3; }));  // and the next query follows at once
}

// The value of `name` in the Digest Authorization header of `request`, quotes removed.
std::string digestParameter(const std::string& request, const std::string& name) {
  const size_t at = request.find(" " + name + "=");
  if (at == std::string::npos) return "";
  size_t start = at + name.size() + 2;
  const bool quotedValue = request[start] == '"';
  if (quotedValue) ++start;
  return request.substr(start, request.find_first_of(quotedValue ? "\"" : ",\r", start) - start);
}

// A camera that logs in with Digest only: the first request (Basic) is
// refused with a challenge, each later one is answered with its own nonce
// count for its own target; a nonce the camera has refused once stays refused.
TEST_F(ControlChannel, DigestChallengeIsAnsweredOnEveryLaterRequest) {
  fakeCamera camera;
  const char* challenge =
      "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
      "WWW-Authenticate: Digest realm=\"cam\", nonce=\"c1\", qop=\"auth\", algorithm=SHA-256\r\n\r\n";
  bool refuseNext = false;
  loopbackPeer peer([&](size_t index, const std::string& request) {
    if (index == 0) return loopbackPeer::response{loopbackPeer::action::reply, challenge};
    if (refuseNext) return loopbackPeer::response{loopbackPeer::action::reply, challenge};
    return camera.answer(request);
  });
  configureFor(peer.port());
  ASSERT_TRUE(waitFor([&] { return device.control().requests().empty() && !device.control().awaitingReply(); }));
  const std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(requests.size(), 13u);  // the first query twice, then the other nine and the two corrections
  EXPECT_EQ(requests[0].rfind("GET http://127.0.0.1/cgi-bin/action.fcgi?gnz_api=get_setup.video.install HTTP/1.0\r\n"
                              "Authorization: Basic ",
                              0),
            0u);
  for (size_t i = 1; i < requests.size(); ++i) {
    const std::string& request = requests[i];
    SCOPED_TRACE(request);
    const std::string target = request.substr(4, request.find(" HTTP/1.0") - 4);
    EXPECT_EQ(digestParameter(request, "uri"), target);
    EXPECT_EQ(std::stoul(digestParameter(request, "nc"), nullptr, 16), i);
    const std::string ha1 = sha256Hex("ADMIN:cam:5813"), ha2 = sha256Hex("GET:" + target);
    EXPECT_EQ(digestParameter(request, "response"),
              sha256Hex(ha1 + ":c1:" + digestParameter(request, "nc") + ":" + digestParameter(request, "cnonce") +
                        ":auth:" + ha2));
  }
  EXPECT_EQ(cameratest::commandOf(requests[1]), "get_setup.video.install");
  EXPECT_EQ(device.cameraSetup().size(), 6u);
  EXPECT_EQ(countLog(named("answered HTTP 401 Unauthorized: the camera refused the user name or password")), 0u);

  // The same nonce refused again is a refusal of the login, named once.
  refuseNext = true;
  device.queueRequest("get_setup.system.info");
  device.queueRequest("get_setup.network.upnp");
  ASSERT_TRUE(waitFor([&] { return device.control().requests().empty() && !device.control().awaitingReply(); }));
  EXPECT_EQ(peer.requests().size(), 15u);
  EXPECT_EQ(countLog(named("answered HTTP 401 Unauthorized: the camera refused the user name or password")), 1u);
}

// A device connects in its first pass whatever the tick (here 5,000 ms
// after boot, with SecondsPerConnect 300); later tries are SecondsPerConnect
// apart from the last one, also across the wrap of the tick.
TEST_F(ControlChannel, FirstConnectAtOnceAndPacedFromTheLastTryAcrossTheWrap) {
  cameratest::handedSettings().secondsPerConnect = 300;
  for (uint32_t created : {5000u, 0xFFFFFFFFu - 1000u}) {
    SCOPED_TRACE(created);
    clock.setTickMs(created);
    pixelproDevice fresh{4};
    std::string xml = "<Device Number=\"4\" ipAddress=\"127.0.0.1\" Port=\"" + std::to_string(refusedPort()) + "\"/>";
    ASSERT_TRUE(cameratest::configureWith(fresh, xml, false));
    runPass(fresh, 0);
    EXPECT_EQ(fresh.control().lastConnectAttempt(), created) << "the first pass connects";
    ASSERT_TRUE(runUntil(fresh, [&] { return !fresh.control().isOpen(); }, 5000));
    clock.advanceMs(299999);
    runPass(fresh, 0);
    EXPECT_EQ(fresh.control().lastConnectAttempt(), created);
    ASSERT_TRUE(runUntil(fresh, [&] { return !fresh.control().isOpen(); }, 5000));
    clock.advanceMs(1);
    runPass(fresh, 0);
    EXPECT_EQ(fresh.control().lastConnectAttempt(), created + 300000u) << "300 s after the last try, across the wrap too";
    EXPECT_EQ(fresh.control().requests().size(), 10u) << "the queued queries wait, none is lost";
  }

  // The media session too: its first connect is at once once the queue is empty.
  clock.setTickMs(5000);
  fakeCamera camera;
  loopbackPeer peer([&](size_t, const std::string& request) { return camera.answer(request); });
  configureFor(peer.port());
  EXPECT_TRUE(waitFor([&] { return device.control().idle() && device.media().lastConnectAttempt() == 5000; }, 5000));
}

// A complete reply lets the next queued query connect at once, also when
// the tick has just wrapped past 0 (the queries once waited SecondsPerConnect
// there, from a connect time of 0).
TEST_F(ControlChannel, QueuedQueriesGoOnAcrossTheWrapOfTheTick) {
  clock.setTickMs(0xFFFFFFF0u);
  fakeCamera camera;
  loopbackPeer peer([&](size_t, const std::string& request) { return camera.answer(request); });
  configureFor(peer.port());
  ASSERT_TRUE(waitFor([&] { return device.control().requests().size() == 9 && !device.control().isOpen(); }));
  clock.advanceMs(0x20);  // the tick is now 16
  EXPECT_TRUE(waitFor([&] { return device.control().idle() && device.media().lastConnectAttempt() == 16; }));
  EXPECT_EQ(peer.connections(), 12u);
}

}  // namespace
