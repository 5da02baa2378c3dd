// The RTSP server and its stream, driven with the plug-in's exact request texts.
#include "fleet_fixture.h"
#include "wire_client.h"

#include <set>

#include "support/message_digest.h"

namespace camsim_test {
namespace {

const std::string kUrl = "rtsp://127.0.0.1/gnz_media/main";

struct Seen {
  std::set<int> motion;
  std::set<int> alarm;
};

// Walks the header-extension elements the way the plug-in does.
void walkElements(const std::vector<uint8_t>& d, Seen& seen) {
  size_t k = 0;
  while (k + 2 < d.size()) {
    uint8_t type = d[k];
    uint8_t n = d[k + 1];
    if ((type == 17 || type == 21) && n == 4 && k + 5 < d.size()) {
      seen.motion.insert(d[k + 5] & 0x0F);
      k += 6;
    } else if (type == 18 && k + 3 < d.size()) {
      seen.alarm.insert(d[k + 3] & 0x01);
      k += n + 2;
    } else {
      k += n + 2;
    }
  }
}

std::vector<uint8_t> clipUnit(const camsim::Clip& clip, size_t i) {
  return {clip.unitData(i), clip.unitData(i) + clip.units[i].size};
}

TEST(RtspTest, ClientExchangeStreamsTheClipAsFuaWithEventsAndAudio) {
  camsim::FleetOptions options = fleetOptions();
  options.motionPeriodMs = 400;
  options.motionOnMs = 200;
  options.alarmPeriodMs = 300;
  auto fleet = startFleet(options);
  const camsim::Clip& clip = fleet->clip();
  const std::string cred = goodCredentials();
  RtspWire wire(fleet->rtspPort(0));
  ASSERT_TRUE(wire.connected());

  const std::string describe = describeText(kUrl, cred);
  wire.send(describe);
  std::string r = wire.response();
  ASSERT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("Content-Type: application/sdp\r\n"), std::string::npos);
  size_t at = r.find("sprop-parameter-sets=");
  ASSERT_NE(at, std::string::npos) << r;
  std::string sprop = r.substr(at + 21, r.find("\r\n", at) - at - 21);
  size_t comma = sprop.find(',');
  ASSERT_NE(comma, std::string::npos);
  std::vector<uint8_t> sps, pps;
  ASSERT_TRUE(camsim::base64Decode(sprop.substr(0, comma), sps));
  ASSERT_TRUE(camsim::base64Decode(sprop.substr(comma + 1), pps));
  EXPECT_EQ(sps, clip.sps);
  EXPECT_EQ(pps, clip.pps);
  EXPECT_NE(r.find("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"), std::string::npos);
  EXPECT_NE(r.find("a=fmtp:96 packetization-mode=1;profile-level-id="), std::string::npos);
  EXPECT_NE(r.find("m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track1\r\n"),
            std::string::npos);

  const std::string setupVideo = setupVideoText(kUrl, cred);
  wire.send(setupVideo);
  r = wire.response();
  ASSERT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("interleaved=0-1"), std::string::npos);
  std::string session = sessionOf(r);
  ASSERT_EQ(session.size(), 8u) << r;
  EXPECT_EQ(session.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(r.find("Session: " + session + ";timeout=60\r\n"), std::string::npos);

  const std::string setupAudio = setupAudioText(kUrl, session, cred);
  wire.send(setupAudio);
  r = wire.response();
  ASSERT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 3\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("interleaved=2-3"), std::string::npos);
  EXPECT_EQ(sessionOf(r), session);

  const std::string play = playText(kUrl, session, cred);
  wire.send(play);
  r = wire.response();
  ASSERT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0), 0u) << r;

  // 30 frames take 1.2 s at 25 fps; motion (400 ms period) and alarm (300 ms)
  // both change in that time.
  FuaAssembler video;
  Seen seen;
  std::set<uint32_t> videoSsrc;
  size_t audioPackets = 0;
  uint16_t audioNext = 0;
  uint32_t audioSsrc = 0;
  std::string problem;
  auto until = Clock::now() + Millis(5000);
  while (video.units.size() < 30 && Clock::now() < until) {
    RtpPacket p;
    ASSERT_EQ(wire.packet(p), RtspWire::Next::Packet);
    if (p.channel == 0) {
      EXPECT_EQ(p.payloadType, 96);
      ASSERT_TRUE(p.extension);
      EXPECT_EQ(p.extensionProfile, 0xABAC);
      EXPECT_EQ(p.extensionData.size() % 4, 0u);
      EXPECT_LE(p.payload.size(), 1402u);
      walkElements(p.extensionData, seen);
      videoSsrc.insert(p.ssrc);
      ASSERT_TRUE(video.add(p, problem)) << problem;
    } else {
      ASSERT_EQ(p.channel, 2);
      EXPECT_EQ(p.payloadType, 0);
      EXPECT_EQ(p.payload.size(), 160u);
      if (audioPackets > 0) {
        EXPECT_EQ(p.sequence, audioNext);
        EXPECT_EQ(p.ssrc, audioSsrc);
      }
      audioNext = static_cast<uint16_t>(p.sequence + 1);
      audioSsrc = p.ssrc;
      ++audioPackets;
    }
  }
  ASSERT_EQ(video.units.size(), 30u);
  for (size_t i = 0; i < video.units.size(); ++i) {
    EXPECT_EQ(video.units[i].nal, clipUnit(clip, i)) << "access unit " << i;
    if (i > 0) {
      EXPECT_EQ(video.units[i].timestamp - video.units[i - 1].timestamp, 3600u);
    }
  }
  EXPECT_EQ(video.units[0].nal[0] & 0x1F, 5) << "the stream starts at an IDR slice";
  EXPECT_GT(video.units[0].packets, 1u) << "the IDR slice is larger than one fragment";
  EXPECT_EQ(videoSsrc.size(), 1u);
  EXPECT_NE(*videoSsrc.begin(), audioSsrc);
  EXPECT_EQ(seen.motion, (std::set<int>{0, 8}));
  EXPECT_EQ(seen.alarm, (std::set<int>{0, 1}));
  EXPECT_GE(audioPackets, 40u) << "50 packets a second";

  EXPECT_EQ(fleet->rtspRequests(0), (std::vector<std::string>{describe, setupVideo, setupAudio, play}));
  camsim::CameraCounters c = fleet->counters(0);
  EXPECT_EQ(c.rtspSessions, 1u);
  EXPECT_GE(c.accessUnits, 30u);
  EXPECT_GE(c.audioPackets, audioPackets);
}

// The plug-in sets up track1 only when the camera reports audio; either way a
// session without track1 carries video only.
TEST(RtspTest, SessionWithoutAudioTrackCarriesVideoOnly) {
  for (bool cameraAudio : {true, false}) {
    SCOPED_TRACE(cameraAudio ? "camera audio on" : "camera audio switched off by set_setup");
    auto fleet = startFleet(fleetOptions());
    if (!cameraAudio) {
      std::string reply = exchangeUntilClose(
          fleet->httpPort(0), cgiRequestText("set_setup.audio.setup&audio_codec=g711u&audioon=no", goodCredentials()));
      ASSERT_EQ(replyValue(reply, "return_code"), "0");
    }
    RtspWire wire(fleet->rtspPort(0));
    wire.send(describeText(kUrl, goodCredentials()));
    std::string sdp = wire.response();
    EXPECT_EQ(sdp.find("m=audio") != std::string::npos, cameraAudio) << sdp;
    wire.send(setupVideoText(kUrl, goodCredentials()));
    std::string session = sessionOf(wire.response());
    if (!cameraAudio) {
      wire.send(setupAudioText(kUrl, session, goodCredentials()));
      EXPECT_EQ(wire.response().rfind("RTSP/1.0 404", 0), 0u) << "no audio track to set up";
    }
    wire.send(playText(kUrl, session, goodCredentials()));
    ASSERT_EQ(wire.response().rfind("RTSP/1.0 200 OK", 0), 0u);

    size_t videoPackets = 0;
    auto until = Clock::now() + Millis(600);
    while (Clock::now() < until) {
      RtpPacket p;
      ASSERT_EQ(wire.packet(p), RtspWire::Next::Packet);
      EXPECT_EQ(p.channel, 0);
      ++videoPackets;
    }
    EXPECT_GT(videoPackets, 10u);
    EXPECT_EQ(fleet->counters(0).audioPackets, 0u);
  }
}

// A benchmark compares what camsim counted as sent with what the client got:
// after drain() no new unit is made, and every counted unit and byte arrives.
TEST(RtspTest, DrainSendsEveryCountedUnitAndNothingMore) {
  auto fleet = startFleet(fleetOptions());
  RtspWire wire(fleet->rtspPort(0));
  std::string error;
  ASSERT_TRUE(playSession(wire, goodCredentials(), false, &error)) << error;
  FuaAssembler assembler;
  auto stream = [&](Millis window) {
    auto until = Clock::now() + window;
    while (Clock::now() < until) {
      RtpPacket p;
      RtspWire::Next next = wire.packet(p, Millis(300));
      if (next == RtspWire::Next::Timeout) return;
      ASSERT_EQ(next, RtspWire::Next::Packet);
      std::string problem;
      ASSERT_TRUE(assembler.add(p, problem)) << problem;
    }
  };
  stream(Millis(400));
  fleet->drain();
  stream(Millis(2000));  // ends once nothing came for 300 ms
  camsim::CameraCounters counters = fleet->counters(0);
  size_t bytes = 0;
  for (const AccessUnit& unit : assembler.units) bytes += unit.nal.size();
  EXPECT_GT(counters.accessUnits, 3u);
  EXPECT_EQ(assembler.units.size(), counters.accessUnits);
  EXPECT_EQ(bytes, counters.videoBytes);
  EXPECT_EQ(fleet->counters(0).accessUnits, counters.accessUnits) << "no unit after the drain";
}

TEST(RtspTest, WrongCredentialsGet401WithBasicChallenge) {
  auto fleet = startFleet(fleetOptions());
  RtspWire wire(fleet->rtspPort(0));
  wire.send(describeText(kUrl, camsim::base64Encode(std::string("ADMIN:0000"))));
  std::string r = wire.response();
  EXPECT_EQ(r.rfind("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("WWW-Authenticate: Basic"), std::string::npos);
  EXPECT_EQ(r.find("sprop-parameter-sets"), std::string::npos);
}

// The value of `name` in a WWW-Authenticate header of `response`.
std::string challengeValue(const std::string& response, const std::string& name) {
  const size_t at = response.find(name + "=\"");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 2;
  return response.substr(start, response.find('"', start) - start);
}

// A Digest-only camera: Basic gets a challenge, a right answer is taken, a
// wrong one refused with the same nonce; its session time-out is announced
// and a playing session that says nothing for it is ended, while the
// keep-alive form goes through the strict check.
TEST(RtspTest, DigestOnlyCameraAndItsSessionTimeOut) {
  camsim::FleetOptions options = fleetOptions();
  options.audio = false;
  camsim::CameraRules rules;
  rules.digest = camsim::DigestMode::md5;
  rules.sessionTimeoutS = 1;
  options.rules.push_back(rules);
  auto fleet = startFleet(options);
  RtspWire wire(fleet->rtspPort(0));
  wire.send(describeText(kUrl, goodCredentials()));
  std::string r = wire.response();
  ASSERT_EQ(r.rfind("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n", 0), 0u) << r;
  EXPECT_EQ(r.find("Basic"), std::string::npos) << r;
  const std::string nonce = challengeValue(r, "nonce"), opaque = challengeValue(r, "opaque");
  ASSERT_FALSE(nonce.empty()) << r;

  uint32_t count = 0;
  auto answer = [&](const std::string& method, const std::string& uri, const std::string& password) {
    char nc[16];
    std::snprintf(nc, sizeof nc, "%08x", ++count);
    const std::string ha1 = md5Hex("ADMIN:camsim:" + password), ha2 = md5Hex(method + ":" + uri);
    return "Authorization: Digest username=\"ADMIN\", realm=\"camsim\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", response=\"" + md5Hex(ha1 + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2) +
           "\", algorithm=MD5, qop=auth, nc=" + nc + ", cnonce=\"c0ffee\", opaque=\"" + opaque + "\"\r\n\r\n";
  };
  const std::string describe = "DESCRIBE " + kUrl + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n";
  wire.send(describe + answer("DESCRIBE", kUrl, "0000"));
  r = wire.response();
  EXPECT_EQ(r.rfind("RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n", 0), 0u) << r;
  EXPECT_EQ(challengeValue(r, "nonce"), nonce);
  EXPECT_EQ(fleet->counters(0).digestRefusals, 1u);

  wire.send("DESCRIBE " + kUrl + " RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n" + answer("DESCRIBE", kUrl, "5813"));
  r = wire.response();
  ASSERT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 3\r\n", 0), 0u) << r;
  wire.send("SETUP " + kUrl + "/track0 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" +
            answer("SETUP", kUrl + "/track0", "5813"));
  r = wire.response();
  ASSERT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0), 0u) << r;
  ASSERT_NE(r.find(";timeout=1\r\n"), std::string::npos) << r;
  const size_t at = r.find("Session: ") + 9;
  const std::string session = r.substr(at, r.find(';', at) - at);
  wire.send("PLAY " + kUrl + " RTSP/1.0\r\nCSeq: 5\r\nSession: " + session + "\r\n" + answer("PLAY", kUrl, "5813"));
  ASSERT_EQ(wire.response().rfind("RTSP/1.0 200 OK\r\nCSeq: 5\r\n", 0), 0u);

  // A keep-alive within the time-out keeps the session; then silence ends it.
  RtpPacket p;
  const auto start = Clock::now();
  bool keptAlive = false;
  RtspWire::Next next = RtspWire::Next::Packet;
  while (next == RtspWire::Next::Packet && Clock::now() - start < Millis(5000)) {
    if (!keptAlive && Clock::now() - start > Millis(600)) {
      wire.send("OPTIONS " + kUrl + " RTSP/1.0\r\nCSeq: 6\r\nSession: " + session + "\r\n" + answer("OPTIONS", kUrl, "5813"));
      keptAlive = true;
    }
    next = wire.packet(p);
    if (next == RtspWire::Next::BadMagic) {  // the keep-alive's answer, between the frames
      r = wire.response();
      EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 6\r\n", 0), 0u) << r;
      next = RtspWire::Next::Packet;
    }
  }
  const auto lasted = Clock::now() - start;
  EXPECT_NE(next, RtspWire::Next::Timeout);
  EXPECT_GE(lasted, Millis(1500));
  EXPECT_LT(lasted, Millis(4500));
  EXPECT_EQ(fleet->counters(0).sessionTimeouts, 1u);
  EXPECT_EQ(fleet->counters(0).keepAlives, 1u);
  EXPECT_EQ(fleet->counters(0).badRtspRequests, 0u) << ::testing::PrintToString(fleet->counters(0).rejections);
}

// What a general-purpose client sends besides the plug-in's four requests.
TEST(RtspTest, AnswersOptionsKeepAliveAndTeardown) {
  camsim::FleetOptions options = fleetOptions();
  options.lenient = true;  // requests beyond the client's four
  auto fleet = startFleet(options);
  const std::string cred = goodCredentials();
  RtspWire wire(fleet->rtspPort(0));
  wire.send("OPTIONS " + kUrl + " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: test\r\n\r\n");
  std::string r = wire.response();
  EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("Public: OPTIONS, DESCRIBE, SETUP, PLAY"), std::string::npos);

  std::string error;
  ASSERT_TRUE(playSession(wire, cred, false, &error)) << error;
  std::string session;
  for (const std::string& request : fleet->rtspRequests(0))
    if (request.rfind("PLAY", 0) == 0) session = sessionOf(request);
  ASSERT_FALSE(session.empty());

  // A keep-alive answered in the middle of the stream, then a teardown that ends it.
  wire.send("GET_PARAMETER " + kUrl + " RTSP/1.0\r\nCSeq: 9\r\nSession: " + session +
            "\r\nAuthorization: Basic " + cred + "\r\n\r\n");
  bool keepAliveAnswered = false;
  auto until = Clock::now() + Millis(2000);
  while (!keepAliveAnswered && Clock::now() < until) {
    RtpPacket p;
    RtspWire::Next next = wire.packet(p);
    if (next == RtspWire::Next::BadMagic) {
      r = wire.response();
      EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 9\r\n", 0), 0u) << r;
      keepAliveAnswered = true;
    } else {
      ASSERT_EQ(next, RtspWire::Next::Packet);
    }
  }
  EXPECT_TRUE(keepAliveAnswered);

  wire.send("TEARDOWN " + kUrl + " RTSP/1.0\r\nCSeq: 10\r\nSession: " + session +
            "\r\nAuthorization: Basic " + cred + "\r\n\r\n");
  RtspWire::Next next;
  RtpPacket p;
  while ((next = wire.packet(p)) == RtspWire::Next::Packet) {
  }
  ASSERT_EQ(next, RtspWire::Next::BadMagic);
  EXPECT_EQ(wire.response().rfind("RTSP/1.0 200 OK\r\nCSeq: 10\r\n", 0), 0u);
  EXPECT_EQ(wire.packet(p), RtspWire::Next::Closed);
}

}  // namespace
}  // namespace camsim_test
