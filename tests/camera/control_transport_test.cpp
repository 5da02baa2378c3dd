// The CGI control transport without a network: request texts, credentials,
// set_setup requests and the handling of replies in the transfer buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera/device_fixture.h"
#include "camera/pixelpro_device.h"
#include "testhost/loopback.h"

namespace {

using cameratest::feedReply;
using cameratest::queuedCommands;

const std::string head = "HTTP/1.0 200 OK\r\n\r\n";

class ControlTransport : public cameratest::deviceTest {
 protected:
  pixelproDevice device{3};
};

TEST_F(ControlTransport, RequestTextIsExactBytes) {
  cameratest::connectTo(device, "192.168.7.9", 8080, "ADMIN", "5813");  // the port is never part of the request line
  device.queueRequest("set_setup.video.af&af_cmd=oneshot");
  ASSERT_EQ(device.control().requests().size(), 1u);
  EXPECT_EQ(device.control().requests().front(),
            "GET http://192.168.7.9/cgi-bin/action.fcgi?gnz_api=set_setup.video.af&af_cmd=oneshot HTTP/1.0\r\n"
            "Authorization: Basic QURNSU46NTgxMw==\r\n\r\n");
}

TEST_F(ControlTransport, CommandsGoOutUnencoded) {
  cameratest::connectTo(device, "cam", 80, "user", "p@ss word");
  device.queueRequest("set_setup.x&name=a b&c=%20");
  EXPECT_EQ(device.control().requests().front(),
            "GET http://cam/cgi-bin/action.fcgi?gnz_api=set_setup.x&name=a b&c=%20 HTTP/1.0\r\n"
            "Authorization: Basic dXNlcjpwQHNzIHdvcmQ=\r\n\r\n");
}

// Text from the camera's replies and from the host goes into a request only
// where it cannot split it: bytes that would end the query or the request
// line are escaped; ordinary values go as they are.
TEST_F(ControlTransport, OutsideTextCannotSplitTheRequest) {
  cameratest::connectTo(device, "cam/x?y");
  feedReply(device, head + "img_bright=15\r\ntitle=Front door\r\n");
  setupMap pending;
  pending["video.camera"]["img_bright"] = "20";
  pending["video.camera"]["title"] = "Front door&install_mode=on#";
  device.queueSetupChanges(pending);
  ASSERT_EQ(device.control().requests().size(), 1u);
  EXPECT_EQ(device.control().requests().front().substr(0, device.control().requests().front().find("\r\n")),
            "GET http://cam%2Fx%3Fy/cgi-bin/action.fcgi?gnz_api=set_setup.video.camera&img_bright=20"
            "&title=Front%20door%26install_mode%3Don%23 HTTP/1.0");
}

TEST_F(ControlTransport, EmptyCredentialsSendTheColon) {
  EXPECT_EQ(device.basicCredentials(), "Og==");
  device.queueRequest("get_setup.video.install");
  EXPECT_NE(device.control().requests().front().find("\r\nAuthorization: Basic Og==\r\n\r\n"), std::string::npos);
}

TEST_F(ControlTransport, CredentialsAreCutTo2047Characters) {
  // "%s:%s" formatted into 2,048 bytes keeps the first 2,047 characters: here
  // 2,047 times 'u', without the colon and the password.
  cameratest::connectTo(device, "", 80, std::string(3000, 'u'), "secret");
  std::string credentials = device.basicCredentials();
  ASSERT_EQ(credentials.size(), 4u * 683u);
  for (size_t i = 0; i + 4 < credentials.size(); i += 4) ASSERT_EQ(credentials.substr(i, 4), "dXV1") << i;
  EXPECT_EQ(credentials.substr(credentials.size() - 4), "dQ==");  // the 2,047th 'u' alone
}

TEST_F(ControlTransport, RequestThatDoesNotFitTheBufferIsNotQueued) {
  device.queueRequest("");
  ASSERT_EQ(device.control().requests().size(), 1u);
  size_t overhead = device.control().requests().front().size();
  device.TEST_forgetQueuedRequests();

  // The restart of each connectTo refuses some of the ten longer queries: its log lines are not this test's.
  cameratest::connectTo(device, std::string(pixelproDevice::ioBufferSize - 1 - overhead, 'h'));  // text of 65,535 bytes
  testhost::recorder::get().clear();
  device.queueRequest("");
  ASSERT_EQ(device.control().requests().size(), 1u);
  EXPECT_EQ(device.control().requests().front().size(), pixelproDevice::ioBufferSize - 1);
  EXPECT_TRUE(logLines().empty());

  cameratest::connectTo(device, device.host() + "h");  // 65,536 bytes: no room for the NUL
  testhost::recorder::get().clear();
  device.queueRequest("");
  EXPECT_TRUE(device.control().requests().empty());
  std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(256, 'h') + " request too long for the transfer buffer");
  EXPECT_EQ(testhost::recorder::get().ofKind(64)[0].level(), 75u);
}

TEST_F(ControlTransport, ControlLinesNameTheCameraByAddressAndPortUnlessTheDefaultPort) {
  // Two cameras behind one address differ by port; the family's port 80
  // keeps the bare address. A command too long for the buffer shows the name.
  struct row {
    const char* attributes;
    const char* name;
  } rows[] = {
      {"ipAddress=\"192.0.2.7\"", "192.0.2.7"},
      {"ipAddress=\"192.0.2.7\" Port=\"80\"", "192.0.2.7"},
      {"ipAddress=\"192.0.2.7\" Port=\"8080\"", "192.0.2.7:8080"},
      {"ipAddress=\"cam.example\" Port=\"65535\"", "cam.example:65535"},
  };
  for (const row& r : rows) {
    pixelproDevice camera(4);
    ASSERT_TRUE(cameratest::configureWith(camera, std::string("<Device ") + r.attributes + "/>", true));
    testhost::recorder::get().clear();
    camera.queueRequest(std::string(pixelproDevice::ioBufferSize, 'x'));
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u) << r.attributes;
    EXPECT_EQ(lines[0], std::string(r.name) + " request too long for the transfer buffer");
  }
}

TEST_F(ControlTransport, HugeHostAndCredentialsQueueNothingAndOverflowNothing) {
  // The configuration restarts the control channel: the ten queries are refused.
  ASSERT_TRUE(cameratest::configureWith(device, "<Device ipAddress=\"" + std::string(200000, 'a') + "\" username=\"" +
                                                    std::string(100000, 'b') + "\" password=\"" +
                                                    std::string(100000, 'c') + "\"/>", false));
  EXPECT_TRUE(device.control().requests().empty());
  EXPECT_EQ(logLines().size(), 10u);  // one line per refused query
  // Credentials alone never overflow: a long host name is what overflows.
  ASSERT_TRUE(cameratest::configureWith(device, R"(<Device ipAddress="cam"/>)", false));
  EXPECT_EQ(queuedCommands(device), cameratest::setupQueries());
}

TEST_F(ControlTransport, RestartQueuesTheTenQueriesInOrder) {
  cameratest::connectTo(device, "127.0.0.1", testhost::closedLoopbackPort());
  feedReply(device, head + "install_mode=off\r\ncapture_mode=2\r\n");
  device.onTime(cameratest::at(1582977600, 0));  // the relay state is reported: useroff
  ASSERT_EQ(device.captureMode(), 2);
  ASSERT_EQ(device.outputState(), 0);
  ASSERT_FALSE(device.cameraSetup().empty());
  device.queueRequest("stale");
  // A connection attempt at tick 25,000 sets both times.
  clock.setTickMs(25000);
  cameratest::runPass(device, 0);
  ASSERT_EQ(device.control().lastConnectAttempt(), 25000u);
  ASSERT_EQ(device.control().lastActivity(), 25000u);
  device.restartControl();
  EXPECT_EQ(queuedCommands(device), cameratest::setupQueries());
  EXPECT_TRUE(device.cameraSetup().empty());
  EXPECT_EQ(device.captureMode(), -1);
  EXPECT_EQ(device.outputState(), -1);
  EXPECT_FALSE(device.control().isOpen());
  EXPECT_EQ(device.control().lastConnectAttempt(), 0u);
  EXPECT_EQ(device.control().lastActivity(), 0u);
}

// --- queueSetupChanges ---

TEST_F(ControlTransport, SetupChangesRestateTheWholeSectionInKeyOrder) {
  feedReply(device, head + "out_oper=useroff\r\nin_type=no\r\nin_enable=yes\r\n");
  feedReply(device, head + "audioon=no\r\naudiotype=g711\r\n");
  feedReply(device, head + "img_bright=15\r\n");
  ASSERT_TRUE(device.control().requests().empty());
  setupMap pending;
  pending["event.alarm_port"]["out_oper"] = "useron";
  pending["event.alarm_port"]["unknown_key"] = "dropped";
  pending["audio.setup"]["audioon"] = "yes";
  pending["never.read"]["k"] = "v";
  device.queueSetupChanges(pending);
  EXPECT_EQ(queuedCommands(device),
            (std::vector<std::string>{"set_setup.audio.setup&audioon=yes&audiotype=g711",
                                      "set_setup.event.alarm_port&in_enable=yes&in_type=no&out_oper=useron"}));
}

TEST_F(ControlTransport, CodecSectionIsNamedByTheCaptureMode) {
  feedReply(device, head + "codec0=h264\r\nfps0=30\r\n");
  ASSERT_TRUE(device.control().requests().empty());
  setupMap pending;
  pending["video.codec"]["fps0"] = "15";
  ASSERT_EQ(device.captureMode(), -1);
  device.queueSetupChanges(pending);
  feedReply(device, head + "capture_mode=0\r\n");
  device.queueSetupChanges(pending);
  feedReply(device, head + "capture_mode=3\r\n");
  device.queueSetupChanges(pending);
  EXPECT_EQ(queuedCommands(device), (std::vector<std::string>{"set_setup.video.codec&codec0=h264&fps0=15",
                                                             "set_setup.video.ctl.codec&codec0=h264&fps0=15",
                                                             "set_setup.video.ctl.codec&codec0=h264&fps0=15"}));
}

TEST_F(ControlTransport, PendingChangesOfUnreadSectionsQueueNothing) {
  setupMap pending;
  pending["event.alarm_port"]["in_type"] = "nc";
  device.queueSetupChanges(pending);
  EXPECT_TRUE(device.control().requests().empty());
  EXPECT_TRUE(logLines().empty());
}

TEST_F(ControlTransport, OversizeRestatedSectionIsNotQueued) {
  // 2,000 keys restated behind an address of 10,000 characters: more than
  // the transfer buffer holds, although the reply itself fitted.
  cameratest::connectTo(device, std::string(10000, 'h'));
  std::string reply = head + "audioon=no\r\n";
  for (int i = 0; i < 2000; ++i) reply += "key" + std::to_string(i) + "=" + std::string(20, 'v') + "\r\n";
  feedReply(device, reply);
  ASSERT_EQ(device.cameraSetup().at("audio.setup").size(), 2001u);
  testhost::recorder::get().clear();
  setupMap pending;
  pending["audio.setup"]["key0"] = "x";
  device.queueSetupChanges(pending);
  EXPECT_TRUE(device.control().requests().empty());
  EXPECT_EQ(logLines().size(), 1u);
}

// --- handleReply ---

TEST_F(ControlTransport, ReplyValuesAreReadWithTheModelAndCaptureModeOfTheSameReply) {
  // A fresh device knows neither model nor capture mode. One reply brings a
  // stepped-rate model, a capture mode and values whose scale depends on
  // both: they are read with what the same reply has just taught.
  feedReply(device, "HTTP/1.0 200 OK\r\n\r\nhwver=ZN-C2M\r\ncapture_mode=0\r\nbitavr0=8000\r\n"
                    "sensitivity0=30\r\n");
  EXPECT_EQ(device.model(), "ZN-C2M");
  EXPECT_EQ(device.captureMode(), 0);
  EXPECT_EQ(device.media().settings().quality, 10) << "8000 / 800 on a stepped-rate model, not 8000 / 1000";
  EXPECT_EQ(device.media().settings().motionWindows[0].sensitivity, 100)
      << "30 on the 0-30 scale of a capture-mode camera";
}


TEST_F(ControlTransport, ReplyWithoutBlankLineFilesAndLogsNothing) {
  EXPECT_TRUE(feedReply(device, "HTTP/1.0 200 OK\r\nin_enable=no\r\n"));
  EXPECT_TRUE(device.cameraSetup().empty());
  EXPECT_TRUE(device.control().requests().empty());
  EXPECT_TRUE(logLines().empty());
}

TEST_F(ControlTransport, ReturnCodeIsLoggedInDecimalAndRemoved) {
  cameratest::connectTo(device, "cam7");
  feedReply(device, head + "return_code=0\r\naudioon=no\r\n");
  EXPECT_TRUE(logLines().empty());
  EXPECT_EQ(device.cameraSetup().at("audio.setup"), (setupSection{{"audioon", "no"}}));

  feedReply(device, head + "return_code=1f\r\naudioon=yes\r\nfilepath=/tmp/x\r\n");
  feedReply(device, head + "return_code=1f\r\nreturn_message=bad\r\n");
  EXPECT_EQ(logLines(), (std::vector<std::string>{"cam7 returned 31", "cam7 returned 31 message bad"}));
  EXPECT_EQ(testhost::recorder::get().ofKind(64)[0].level(), 50u);
  // The reply is still filed, without return_code, return_message and filepath.
  EXPECT_EQ(device.cameraSetup().at("audio.setup"), (setupSection{{"audioon", "yes"}}));
}

// A status that is not 2xx is named once per control session, with the
// credentials advice for 401 and 403; the reply is handled as before.
TEST_F(ControlTransport, RefusedStatusIsNamedOncePerControlSession) {
  cameratest::connectTo(device, "cam7");
  struct row {
    const char* statusLine;
    const char* line;  // nullptr: nothing logged
  } rows[] = {
      {"HTTP/1.0 401 Unauthorized", "cam7 answered HTTP 401 Unauthorized: the camera refused the user name or password"},
      {"HTTP/1.1 403 Forbidden", "cam7 answered HTTP 403 Forbidden: the camera refused the user name or password"},
      {"HTTP/1.0 404 Not Found", "cam7 answered HTTP 404 Not Found"},
      {"HTTP/1.0 503", "cam7 answered HTTP 503 "},
      {"HTTP/1.0 200 OK", nullptr},
      {"HTTP/1.0 204 No Content", nullptr},
      {"ICY 401 Unauthorized", nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.statusLine);
    device.restartControl();
    testhost::recorder::get().clear();
    // A body that the camera sent with its refusal is still applied: the
    // correction is queued behind the ten queries as without the status.
    for (int reply = 0; reply < 3; ++reply) {
      feedReply(device, std::string(r.statusLine) + "\r\nWWW-Authenticate: Basic\r\n\r\ninstall_mode=on\r\n");
    }
    EXPECT_EQ(queuedCommands(device).size(), 11u);
    EXPECT_EQ(device.cameraSetup().at("video.install").at("install_mode"), "on");
    std::vector<std::string> lines = logLines();
    lines.erase(std::remove(lines.begin(), lines.end(), "cam7 camera keeps install_mode=on"), lines.end());
    EXPECT_EQ(lines, r.line ? std::vector<std::string>{r.line} : std::vector<std::string>{});
    if (r.line) {
      EXPECT_EQ(testhost::recorder::get().ofKind(64).at(0).level(), 50u);
    }
  }
}

// Each status code is named once per control session: a first refusal does
// not hide a later one of another code (a 401 after a 404 or a 302 keeps its
// advice); a restart names them all again.
TEST_F(ControlTransport, EachRefusedCodeIsNamedOnce) {
  cameratest::connectTo(device, "cam7");
  const std::string advice = ": the camera refused the user name or password";
  struct row {
    std::vector<const char*> statusLines;
    std::vector<std::string> lines;
  } rows[] = {
      {{"HTTP/1.0 404 Not Found", "HTTP/1.0 401 Unauthorized", "HTTP/1.0 404 Not Found", "HTTP/1.0 401 Unauthorized"},
       {"cam7 answered HTTP 404 Not Found", "cam7 answered HTTP 401 Unauthorized" + advice}},
      {{"HTTP/1.0 302 Found", "HTTP/1.0 200 OK", "HTTP/1.0 401 Unauthorized"},
       {"cam7 answered HTTP 302 Found", "cam7 answered HTTP 401 Unauthorized" + advice}},
  };
  for (const row& r : rows) {
    device.restartControl();
    testhost::recorder::get().clear();
    for (const char* status : r.statusLines) feedReply(device, std::string(status) + "\r\n\r\n");
    EXPECT_EQ(logLines(), r.lines);
  }
}

TEST_F(ControlTransport, ReplyReplacesTheSectionWhole) {
  feedReply(device, head + "codec0=h264\r\nfps0=30\r\n");
  feedReply(device, head + "codec0=mjpeg\r\n");
  EXPECT_EQ(device.cameraSetup().at("video.codec"), (setupSection{{"codec0", "mjpeg"}}));
  EXPECT_EQ(device.cameraSetup().size(), 1u);
}

TEST_F(ControlTransport, ReplyWithInstallModeAndInEnableIsFiledAsInstall) {
  feedReply(device, head + "install_mode=off\r\nin_enable=yes\r\n");
  EXPECT_EQ(device.cameraSetup().size(), 1u);
  EXPECT_EQ(device.cameraSetup().count("video.install"), 1u);
  EXPECT_TRUE(device.control().requests().empty());
}

TEST_F(ControlTransport, InstallModeOtherThanOffIsSetOffOnce) {
  device.restartControl();
  EXPECT_FALSE(feedReply(device, head + "return_code=0\r\ninstall_mode=on\r\ncapture_mode=0\r\nff_mode=50\r\n"));
  std::vector<std::string> commands = queuedCommands(device);
  ASSERT_EQ(commands.size(), 11u);
  EXPECT_EQ(commands.back(), "set_setup.video.install&capture_mode=0&ff_mode=50&install_mode=off");
  EXPECT_EQ(device.captureMode(), 0);
  EXPECT_TRUE(device.rate50Hz());

  device.TEST_forgetQueuedRequests();
  EXPECT_TRUE(feedReply(device, head + "install_mode=off\r\n"));
  EXPECT_TRUE(device.control().requests().empty());
}

TEST_F(ControlTransport, RefusedCorrectionIsAskedOncePerControlSession) {
  cameratest::connectTo(device, "cam");
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    testhost::recorder::get().clear();
    device.restartControl();
    device.TEST_forgetQueuedRequests();
    feedReply(device, head + "install_mode=ceiling\r\n");
    EXPECT_EQ(queuedCommands(device), (std::vector<std::string>{"set_setup.video.install&install_mode=off"}));
    device.TEST_forgetQueuedRequests();
    // The camera restates the section unchanged, again and again.
    for (int reply = 0; reply < 3; ++reply) EXPECT_TRUE(feedReply(device, head + "install_mode=ceiling\r\n"));
    EXPECT_TRUE(device.control().requests().empty());
    EXPECT_EQ(logLines(), std::vector<std::string>{"cam camera keeps install_mode=ceiling"});
    EXPECT_EQ(testhost::recorder::get().ofKind(64).at(0).level(), 50u);
  }
}

// A reply that holds in_enable but is filed under another section (here
// with install_mode, as video.install) cannot restate event.alarm_port: the
// correction was not sent and must be asked once that section is known.
TEST_F(ControlTransport, CorrectionDroppedForAnUnknownSectionIsAskedLater) {
  cameratest::connectTo(device, "cam");
  device.restartControl();
  device.TEST_forgetQueuedRequests();
  feedReply(device, head + "install_mode=off\r\nin_enable=no\r\n");
  EXPECT_TRUE(device.control().requests().empty());
  feedReply(device, head + "in_enable=no\r\nin_type=no\r\n");
  EXPECT_EQ(queuedCommands(device), (std::vector<std::string>{"set_setup.event.alarm_port&in_enable=yes&in_type=no"}));
  EXPECT_TRUE(logLines().empty());
}

TEST_F(ControlTransport, InEnableIsAlwaysSetToYes) {
  EXPECT_FALSE(feedReply(device, head + "in_enable=no\r\nin_type=nc\r\nout_oper=useroff\r\n"));
  EXPECT_EQ(queuedCommands(device),
            (std::vector<std::string>{"set_setup.event.alarm_port&in_enable=yes&in_type=nc&out_oper=useroff"}));
  EXPECT_TRUE(device.inputNormallyClosed());
  device.TEST_forgetQueuedRequests();
  feedReply(device, head + "in_enable=yes\r\nin_type=no\r\n");
  EXPECT_TRUE(device.control().requests().empty());
  EXPECT_FALSE(device.inputNormallyClosed());
}

TEST_F(ControlTransport, IdentityAndModesComeFromReplies) {
  feedReply(device, head + "brand=OEMBRAND\r\nhwver=ZN-B1A\r\nmacaddr=00:11:22:33:44:55\r\nswver=v 1.2\r\n");
  EXPECT_EQ(device.brand(), "OEMBRAND");
  EXPECT_EQ(device.model(), "ZN-B1A");
  EXPECT_EQ(device.serial(), "00:11:22:33:44:55");
  EXPECT_EQ(device.firmware(), "v 1.2");
  EXPECT_TRUE(device.isSteppedRateModel());

  struct {
    const char* capture;
    int32_t mode;
  } modes[] = {{"2", 2}, {"3mode", 3}, {"x", 0}, {"1", 1}};
  for (const auto& m : modes) {
    feedReply(device, head + "capture_mode=" + m.capture + "\r\n");
    EXPECT_EQ(device.captureMode(), m.mode) << m.capture;
  }
  feedReply(device, head + "ff_mode=50\r\n");
  EXPECT_TRUE(device.rate50Hz());
  feedReply(device, head + "ff_mode=50Hz\r\n");
  EXPECT_FALSE(device.rate50Hz());
  // Absent keys leave the fields alone.
  feedReply(device, head + "audioon=no\r\n");
  EXPECT_EQ(device.model(), "ZN-B1A");
  EXPECT_EQ(device.captureMode(), 1);
}

TEST_F(ControlTransport, RepliesOfAnyShapeStayInsideTheBuffer) {
  // 65,535 bytes without a NUL and without a blank line.
  EXPECT_TRUE(feedReply(device, std::string(65535, 'x')));
  EXPECT_TRUE(device.cameraSetup().empty());

  // 65,535 bytes of every byte value, NULs included, after a head.
  std::string binary = head + "install_mode=off\r\n";
  while (binary.size() < 65535) binary.push_back(static_cast<char>(binary.size() * 7));
  feedReply(device, binary);
  EXPECT_EQ(device.cameraSetup().at("video.install").at("install_mode"), "off");

  // Keys without values and thousands of lines, the whole buffer long.
  std::string lines = head + "audioon=no\r\n";
  for (int i = 0; lines.size() < 65535; ++i) lines += (i % 2 ? "novalue\r\n" : "k" + std::to_string(i) + "=v\r\n");
  feedReply(device, lines);
  EXPECT_GT(device.cameraSetup().at("audio.setup").size(), 3000u);

  // Only '=' and line breaks.
  std::string equals = head;
  while (equals.size() < 65535) equals += "==\r\n=";
  EXPECT_TRUE(feedReply(device, equals));
}

}  // namespace
