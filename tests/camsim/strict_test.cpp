// A strict fleet takes only the request forms of the cameras' client and
// answers anything else with 400, counted per camera and kind.
#include "fleet_fixture.h"
#include "wire_client.h"

#include <functional>
#include <iterator>

namespace camsim_test {
namespace {

const std::string kUrl = "rtsp://127.0.0.1/gnz_media/main";

// Takes the text up to the first CRLF, so the status line. With no CRLF, substr(0, npos) returns
// the whole reply, so an empty reply from a failed connection compares as empty and the check
// fails.
std::string statusOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Keys are compared as the server decodes them; every value must be sent
// in the client's escaped form, so that the server decodes the client's bytes.
TEST(StrictTest, SetSetupValuesMustBeEscapedForADecodingServer) {
  auto fleet = startFleet(fleetOptions());
  const std::string cred = goodCredentials();
  // Each row's value becomes the value of in_enable; the other two keys stay fixed, so a row is
  // taken or refused only because of how its value is escaped.
  const std::string head = "set_setup.event.alarm_port&in_enable=";
  // Taken rows use upper-case percent escapes or characters left bare. Refused rows carry a bare
  // space, '#', '+', '=', a lone '%', lower-case hex escapes, or raw non-ASCII bytes. Every row
  // after "%C3%A0" is refused.
  struct Row {
    const char* value;
    bool taken;
  } rows[] = {
      {"yes", true},         {"Door%20%232", true}, {"a%2Bb%3D%26%25", true}, {"-._~!$'()*,;:@/?", true},
      {"%C3%A0", true},
      {"Door #2", false},    {"a+b", false},        {"50%", false},            {"%c3%a0", false},
      {"a=b", false},        {"\xc3\xa0", false},
  };
  // Counts the rows expected to be refused, so the closing check proves each refused request adds
  // exactly one to the camera's counter and each accepted one adds nothing.
  uint64_t refused = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const std::string command = head + row.value + "&in_type=no&out_oper=useroff";
    // Each row uses a fresh connection, read until the server closes it or the helper's deadline
    // passes.
    std::string reply = exchangeUntilClose(fleet->httpPort(0), cgiRequestText(command, cred));
    EXPECT_EQ(statusOf(reply), row.taken ? "HTTP/1.0 200 OK" : "HTTP/1.0 400 Bad Request");
    refused += row.taken ? 0 : 1;
  }
  EXPECT_EQ(fleet->counters(0).badCgiRequests, refused);
  // "%C3%A0" is the last row that is taken, and every later row is refused. So the stored value
  // being its decoded bytes also shows that refused requests leave the setting alone.
  EXPECT_EQ(fleet->setupValue(0, "event.alarm_port", "in_enable"), "\xc3\xa0") << "the last value taken, decoded";
}

TEST(StrictTest, CgiRequestsThatDifferFromTheClientsFormGet400AndAreCounted) {
  auto fleet = startFleet(fleetOptions());
  const std::string cred = goodCredentials();
  // The accepted request line: absolute-form target without a port, then HTTP/1.0. Rows built from
  // it append their own headers, and a header block ends only at the blank line.
  const std::string good = "GET http://127.0.0.1/cgi-bin/action.fcgi?gnz_api=get_setup.video.install HTTP/1.0\r\n";
  struct Row {
    const char* what;
    std::string request;
  };
  // Each row departs from the client's form in one way only. The "codec under its plain name" row
  // uses the same keys that pass below under the video.ctl.codec name.
  const Row bad[] = {
      {"origin-form target",
       "GET /cgi-bin/action.fcgi?gnz_api=get_setup.video.install HTTP/1.0\r\nAuthorization: Basic " + cred +
           "\r\n\r\n"},
      {"port in the target",
       "GET http://127.0.0.1:80/cgi-bin/action.fcgi?gnz_api=get_setup.video.install HTTP/1.0\r\n"
       "Authorization: Basic " + cred + "\r\n\r\n"},
      {"HTTP/1.1", "GET http://127.0.0.1/cgi-bin/action.fcgi?gnz_api=get_setup.video.install HTTP/1.1\r\n"
                   "Authorization: Basic " + cred + "\r\n\r\n"},
      {"a Host header", good + "Host: 127.0.0.1\r\nAuthorization: Basic " + cred + "\r\n\r\n"},
      {"a header after Authorization", good + "Authorization: Basic " + cred + "\r\nAccept: */*\r\n\r\n"},
      {"no Authorization", good + "\r\n"},
      {"lower-case header name", good + "authorization: Basic " + cred + "\r\n\r\n"},
      {"unknown query", cgiRequestText("get_setup.video.osd", cred)},
      {"section restated in part", cgiRequestText("set_setup.video.install&install_mode=off", cred)},
      {"keys out of order",
       cgiRequestText("set_setup.video.install&install_mode=off&capture_mode=0&ff_mode=50", cred)},
      {"a key the section lacks",
       cgiRequestText("set_setup.video.install&capture_mode=0&ff_mode=50&install_mode=off&x=1", cred)},
      {"codec under its plain name with a capture mode",
       cgiRequestText("set_setup.video.codec&bitavr0=6400&codec0=h264&codec1=h264&fps0=25&fps1=25&mirror_mode=none"
                      "&resolution0=320x240&resolution1=320x240", cred)},
      {"percent-encoded command", cgiRequestText("get_setup.video%2Einstall", cred)},
  };
  for (const Row& row : bad) {
    SCOPED_TRACE(row.what);
    std::string reply = exchangeUntilClose(fleet->httpPort(0), row.request);
    EXPECT_EQ(statusOf(reply), "HTTP/1.0 400 Bad Request");
  }
  camsim::CameraCounters c = fleet->counters(0);
  // One refusal per row, so both the counter and the rejection texts number std::size(bad). Index
  // 0 is the camera the messages call camera 1.
  EXPECT_EQ(c.badCgiRequests, std::size(bad));
  EXPECT_EQ(c.badRtspRequests, 0u);
  ASSERT_EQ(c.rejections.size(), std::size(bad));
  EXPECT_NE(c.rejections[0].find("camera 1 CGI: "), std::string::npos) << c.rejections[0];
  // Two refused rows tried to set install_mode to off, so an unchanged value shows neither took
  // effect.
  EXPECT_EQ(fleet->setupValue(0, "video.install", "install_mode"), "ceiling") << "a refused set_setup changes nothing";

  // The client's own forms pass: a query, a whole section, the codec section
  // under its capture-mode name, autofocus; wrong credentials are a 401, not a form error.
  for (const std::string& command :
       {std::string("get_setup.video.af.capability"),
        std::string("set_setup.video.install&capture_mode=0&ff_mode=50&install_mode=off"),
        std::string("set_setup.video.ctl.codec&bitavr0=6400&codec0=h264&codec1=h264&fps0=25&fps1=25"
                    "&mirror_mode=none&resolution0=320x240&resolution1=320x240"),
        std::string("set_setup.video.af&af_cmd=oneshot")}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(statusOf(exchangeUntilClose(fleet->httpPort(0), cgiRequestText(command, cred))), "HTTP/1.0 200 OK");
  }
  // Correct form with a wrong password: the server answers 401, and the recheck that follows shows
  // it adds nothing to badCgiRequests.
  EXPECT_EQ(statusOf(exchangeUntilClose(fleet->httpPort(0),
                                        cgiRequestText("get_setup.video.install", camsim::base64Encode(
                                                                                    std::string("ADMIN:no"))))),
            "HTTP/1.0 401 Unauthorized");
  // The accepted commands and the 401 left the count where the refused rows put it.
  EXPECT_EQ(fleet->counters(0).badCgiRequests, std::size(bad));
  EXPECT_EQ(fleet->counters(0).badRtspRequests, 0u);
}

TEST(StrictTest, RtspRequestsMustBeTheClientsFourInOrder) {
  // Two cameras keep the counters apart. Index 0 takes the faulty requests; index 1 runs only
  // valid sequences and must count nothing.
  auto fleet = startFleet(fleetOptions(2));
  const std::string cred = goodCredentials();

  // Each row opens a connection, sends what the client would up to the
  // faulty request, and expects that one refused.
  struct Row {
    const char* what;
    std::function<std::string(const std::string& session)> request;
    int before;  // requests of the client's sequence sent first: 0 none, 1 DESCRIBE, 2 and SETUP track0, 3 and PLAY
  };
  // Ends with the blank line, so it must be the last piece of any request built with it.
  const std::string auth = "Authorization: Basic " + cred + "\r\n\r\n";
  // The lambda gets the session from the video SETUP, or an empty string when before is below 2.
  // "track name" keeps the valid SETUP text from " RTSP/1.0" on by skipping "SETUP " (6 chars),
  // the URL and "/track0" (7), so only the track name differs. "audio before video" puts "1" in
  // place of the empty session.
  const Row rows[] = {
      {"OPTIONS", [&](const std::string&) { return "OPTIONS " + kUrl + " RTSP/1.0\r\nCSeq: 1\r\n" + auth; }, 0},
      {"CSeq 2 on DESCRIBE",
       [&](const std::string&) {
         // CSeq 2 where the client's DESCRIBE carries 1.
         return "DESCRIBE " + kUrl + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n" + auth;
       },
       0},
      {"other path", [&](const std::string&) { return describeText("rtsp://127.0.0.1/live", cred); }, 0},
      {"port in the URL", [&](const std::string&) { return describeText("rtsp://127.0.0.1:554/gnz_media/main", cred); },
       0},
      {"extra header",
       [&](const std::string&) {
         return "DESCRIBE " + kUrl + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\nUser-Agent: x\r\n" + auth;
       },
       0},
      {"SETUP before DESCRIBE", [&](const std::string&) { return setupVideoText(kUrl, cred); }, 0},
      {"track name",
       [&](const std::string&) { return "SETUP " + kUrl + "/trackID=0" + setupVideoText(kUrl, cred).substr(6 + kUrl.size() + 7); },
       1},
      {"audio before video", [&](const std::string& s) { return setupAudioText(kUrl, s.empty() ? "1" : s, cred); }, 1},
      {"PLAY with the timeout parameter",
       [&](const std::string& s) { return playText(kUrl, s + ";timeout=60", cred); }, 2},
      {"PLAY with another session", [&](const std::string&) { return playText(kUrl, "12345678", cred); }, 2},
      {"a request after PLAY",
       [&](const std::string& s) {
         // Comes after PLAY with a rising CSeq and the right session, yet the method itself is
         // outside the client's four.
         return "GET_PARAMETER " + kUrl + " RTSP/1.0\r\nCSeq: 5\r\nSession: " + s + "\r\n" + auth;
       },
       3},
      {"a keep-alive whose CSeq does not rise",
       [&](const std::string& s) { return "OPTIONS " + kUrl + " RTSP/1.0\r\nCSeq: 4\r\nSession: " + s + "\r\n" + auth; },
       3},
      {"a keep-alive without its session",
       [&](const std::string&) { return "OPTIONS " + kUrl + " RTSP/1.0\r\nCSeq: 5\r\n" + auth; }, 3},
      {"a Digest answer for another target",
       [&](const std::string&) {
         // A Digest answer naming a different uri than the request line's URL, sent as the first
         // request.
         return "DESCRIBE " + kUrl + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\nAuthorization: Digest "
                "username=\"ADMIN\", realm=\"camsim\", nonce=\"n\", uri=\"rtsp://127.0.0.1/other\", "
                "response=\"0123456789abcdef0123456789abcdef\"\r\n\r\n";
       },
       0},
  };
  // Rises by one per row: only each row's last request is faulty, and the valid requests before it
  // must not be counted.
  uint64_t expected = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new connection per row, so one row's refusal or session state cannot affect the next.
    RtspWire wire(fleet->rtspPort(0));
    ASSERT_TRUE(wire.connected());
    std::string session;
    if (row.before >= 1) {
      wire.send(describeText(kUrl, cred));
      ASSERT_EQ(statusOf(wire.response()), "RTSP/1.0 200 OK");
    }
    if (row.before >= 2) {
      wire.send(setupVideoText(kUrl, cred));
      // A row needing a session stops here if SETUP returned none, since the faulty request would
      // then not test what it names.
      session = sessionOf(wire.response());
      ASSERT_FALSE(session.empty());
    }
    if (row.before >= 3) {
      wire.send(playText(kUrl, session, cred));
      ASSERT_EQ(statusOf(wire.response()), "RTSP/1.0 200 OK");
    }
    wire.send(row.request(session));
    // After PLAY the server streams '$'-framed packets, so the reply is found by draining frames
    // until the first byte is not '$'. Timeout or Closed fail the assertion instead. The 2000 ms
    // bound is checked only after each packet call returns.
    if (row.before >= 3) {
      // The answer comes after the interleaved frames already queued.
      RtpPacket p;
      RtspWire::Next next;
      auto until = Clock::now() + Millis(2000);
      while ((next = wire.packet(p)) == RtspWire::Next::Packet && Clock::now() < until) {
      }
      ASSERT_EQ(next, RtspWire::Next::BadMagic);
    }
    EXPECT_EQ(statusOf(wire.response()), "RTSP/1.0 400 Bad Request");
    EXPECT_EQ(fleet->counters(0).badRtspRequests, ++expected);
  }

  // The client's sequences, with and without audio, pass on camera 1.
  for (bool audio : {false, true}) {
    RtspWire wire(fleet->rtspPort(1));
    std::string error;
    // Runs DESCRIBE, SETUP track0, an optional SETUP track1, then PLAY on camera index 1. error
    // names the step that got no answer.
    EXPECT_TRUE(playSession(wire, cred, audio, &error)) << error;
  }
  camsim::CameraCounters c = fleet->counters(1);
  EXPECT_EQ(c.badRtspRequests, 0u);
  EXPECT_EQ(c.badCgiRequests, 0u);
  // One session per sequence run above.
  EXPECT_EQ(c.rtspSessions, 2u);
  // RTSP refusals on camera index 0 are not counted as CGI ones.
  EXPECT_EQ(fleet->counters(0).badCgiRequests, 0u);
}

TEST(StrictTest, LenientFleetAnswersOtherForms) {
  camsim::FleetOptions options = fleetOptions();
  options.lenient = true;
  auto fleet = startFleet(options);
  // Origin-form target, HTTP/1.1 and a Host header, each refused by the strict fleet, are answered
  // here.
  std::string reply = exchangeUntilClose(
      fleet->httpPort(0), "GET /cgi-bin/action.fcgi?gnz_api=get_setup.video.install HTTP/1.1\r\nHost: x\r\n"
                          "Authorization: Basic " + goodCredentials() + "\r\n\r\n");
  EXPECT_EQ(statusOf(reply), "HTTP/1.0 200 OK");
  RtspWire wire(fleet->rtspPort(0));
  // No Authorization header and CSeq 7; a lenient camera still answers 200.
  wire.send("OPTIONS " + kUrl + " RTSP/1.0\r\nCSeq: 7\r\n\r\n");
  EXPECT_EQ(statusOf(wire.response()), "RTSP/1.0 200 OK");
  // Neither kind of counter moves when the fleet is lenient.
  EXPECT_EQ(fleet->counters(0).badCgiRequests + fleet->counters(0).badRtspRequests, 0u);
}

}  // namespace
}  // namespace camsim_test
