// Fault switches, seen from the client side.
#include "fleet_fixture.h"
#include "wire_client.h"

#include <cerrno>
#include <thread>
#include <unistd.h>

namespace camsim_test {
namespace {

using camsim::Fault;
using camsim::FaultSet;

const std::string kUrl = "rtsp://127.0.0.1/gnz_media/main";
constexpr Millis kQuiet{400};  // "nothing arrives" is checked over this long

TEST(FaultTest, CgiFaultsBreakTheReplyAsNamed) {
  enum class Expect { Silence, GarbageThenClose, CloseWithoutBytes, PartialHeaderThenClose, Unauthorized };
  struct Row {
    Fault fault;
    Expect expect;
  };
  const Row rows[] = {
      {Fault::CgiSilent, Expect::Silence},
      {Fault::CgiGarbage, Expect::GarbageThenClose},
      {Fault::CgiCloseEarly, Expect::CloseWithoutBytes},
      {Fault::CgiPartialHeader, Expect::PartialHeaderThenClose},
      {Fault::CgiUnauthorized, Expect::Unauthorized},
  };
  auto fleet = startFleet(fleetOptions());
  for (const Row& row : rows) {
    SCOPED_TRACE(camsim::faultName(row.fault));
    fleet->setFaults(0, FaultSet{row.fault});
    bool closed = false;
    std::string reply =
        exchangeUntilClose(fleet->httpPort(0), cgiRequestText("get_setup.video.install", goodCredentials()),
                           &closed, row.expect == Expect::Silence ? kQuiet : kWait);
    switch (row.expect) {
      case Expect::Silence:
        EXPECT_FALSE(closed);
        EXPECT_TRUE(reply.empty());
        break;
      case Expect::GarbageThenClose:
        EXPECT_TRUE(closed);
        EXPECT_GE(reply.size(), 64u);
        EXPECT_EQ(reply.find("\r\n\r\n"), std::string::npos);
        break;
      case Expect::CloseWithoutBytes:
        EXPECT_TRUE(closed);
        EXPECT_TRUE(reply.empty());
        break;
      case Expect::PartialHeaderThenClose:
        EXPECT_TRUE(closed);
        EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u);
        EXPECT_EQ(reply.find("\r\n\r\n"), std::string::npos);
        break;
      case Expect::Unauthorized:
        EXPECT_TRUE(closed);
        EXPECT_EQ(reply.rfind("HTTP/1.0 401", 0), 0u) << reply;
        EXPECT_EQ(reply.find("return_code"), std::string::npos);
        break;
    }
  }
  EXPECT_EQ(fleet->counters(0).cgiRequests, std::size(rows)) << "every request is still recorded";
}

// Polls connect() until it is refused (or accepted), for at most a second:
// the I/O thread applies a changed switch asynchronously.
bool connectRefusedSoon(uint16_t port, bool wantRefused) {
  auto until = Clock::now() + Millis(1000);
  while (Clock::now() < until) {
    int fd = connectLoopback(port);
    bool refused = fd < 0 && errno == ECONNREFUSED;
    if (fd >= 0) ::close(fd);
    if (refused == wantRefused) return true;
    std::this_thread::sleep_for(Millis(10));
  }
  return false;
}

TEST(FaultTest, RefuseClosesTheListenerAndClearingReopensTheSamePort) {
  camsim::FleetOptions options = fleetOptions(2);
  options.faults.push_back({Fault::CgiRefuse, 1});  // from the start, camera 1 only
  auto fleet = startFleet(options);
  EXPECT_TRUE(connectRefusedSoon(fleet->httpPort(1), true));
  EXPECT_TRUE(connectRefusedSoon(fleet->httpPort(0), false));

  for (bool rtsp : {false, true}) {
    SCOPED_TRACE(rtsp ? "rtsp" : "cgi");
    uint16_t port = rtsp ? fleet->rtspPort(0) : fleet->httpPort(0);
    fleet->setFaults(0, FaultSet{rtsp ? Fault::RtspRefuse : Fault::CgiRefuse});
    EXPECT_TRUE(connectRefusedSoon(port, true));
    fleet->setFaults(0, FaultSet{});
    ASSERT_TRUE(connectRefusedSoon(port, false));
    if (rtsp) {
      RtspWire wire(port);
      wire.send(describeText(kUrl, goodCredentials()));
      EXPECT_EQ(wire.response().rfind("RTSP/1.0 200 OK", 0), 0u);
    } else {
      std::string reply = exchangeUntilClose(port, cgiRequestText("get_setup.system.info", goodCredentials()));
      EXPECT_EQ(replyValue(reply, "return_code"), "0");
    }
  }
}

TEST(FaultTest, StallFaultsLeaveTheirStepUnanswered) {
  struct Row {
    Fault fault;
    int answeredSteps;  // of DESCRIBE, SETUP, PLAY
  };
  const Row rows[] = {
      {Fault::RtspStallDescribe, 0},
      {Fault::RtspStallSetup, 1},
      {Fault::RtspStallPlay, 2},
      {Fault::RtspStallStream, 3},
  };
  auto fleet = startFleet(fleetOptions());
  const std::string cred = goodCredentials();
  for (const Row& row : rows) {
    SCOPED_TRACE(camsim::faultName(row.fault));
    fleet->setFaults(0, FaultSet{row.fault});
    RtspWire wire(fleet->rtspPort(0));
    std::string session;
    for (int step = 0; step <= row.answeredSteps && step < 3; ++step) {
      if (step == 0) wire.send(describeText(kUrl, cred));
      if (step == 1) wire.send(setupVideoText(kUrl, cred));
      if (step == 2) wire.send(playText(kUrl, session, cred));
      if (step == row.answeredSteps) break;
      std::string r = wire.response();
      ASSERT_EQ(r.rfind("RTSP/1.0 200 OK", 0), 0u) << "step " << step;
      if (step == 1) session = sessionOf(r);
    }
    EXPECT_EQ(wire.bytesWithin(kQuiet), 0u);
  }
}

TEST(FaultTest, OnceFaultsHitTheStreamAfterTheConfiguredUnits) {
  enum class Expect { SequenceGap, BadMagic, ClosedInsideFrame, OversizeUnit };
  struct Row {
    Fault fault;
    Expect expect;
  };
  const Row rows[] = {
      {Fault::RtspSequenceGap, Expect::SequenceGap},
      {Fault::RtspBadMagic, Expect::BadMagic},
      {Fault::RtspCloseMidFrame, Expect::ClosedInsideFrame},
      {Fault::RtspOversize, Expect::OversizeUnit},
  };
  camsim::FleetOptions options = fleetOptions();
  options.faultAfterUnits = 3;
  auto fleet = startFleet(options);
  for (const Row& row : rows) {
    SCOPED_TRACE(camsim::faultName(row.fault));
    fleet->setFaults(0, FaultSet{row.fault});
    RtspWire wire(fleet->rtspPort(0));
    std::string error;
    ASSERT_TRUE(playSession(wire, goodCredentials(), false, &error)) << error;

    FuaAssembler video;
    std::string problem;
    RtpPacket p;
    RtspWire::Next next = RtspWire::Next::Packet;
    while (video.units.size() < 5 && problem.empty() &&
           (next = wire.packet(p)) == RtspWire::Next::Packet) {
      video.add(p, problem);
    }
    switch (row.expect) {
      case Expect::SequenceGap:
        EXPECT_EQ(video.units.size(), 3u);
        EXPECT_NE(problem.find("sequence"), std::string::npos) << problem;
        break;
      case Expect::BadMagic:
        EXPECT_EQ(next, RtspWire::Next::BadMagic);
        EXPECT_EQ(video.units.size(), 3u);
        break;
      case Expect::ClosedInsideFrame:
        EXPECT_EQ(next, RtspWire::Next::Closed);
        EXPECT_EQ(video.units.size(), 3u);
        EXPECT_GT(wire.heldAtClose(), 0u) << "the last frame is cut short";
        break;
      case Expect::OversizeUnit:
        EXPECT_TRUE(problem.empty()) << problem;
        ASSERT_EQ(video.units.size(), 5u);
        EXPECT_GT(video.units[3].nal.size() - 1, 2097152u);
        EXPECT_LT(video.units[4].nal.size(), 100000u) << "only one unit is oversize";
        break;
    }
  }
}

TEST(FaultTest, SplitOutputArrivesInSmallPiecesAndStillParses) {
  auto fleet = startFleet(fleetOptions());
  fleet->setFaults(0, FaultSet{Fault::RtspSplit});
  RtspWire wire(fleet->rtspPort(0));
  std::string error;
  ASSERT_TRUE(playSession(wire, goodCredentials(), false, &error)) << error;
  size_t readsForResponses = wire.reads();
  EXPECT_GT(readsForResponses, 3u) << "the responses come in pieces too";

  FuaAssembler video;
  std::string problem;
  RtpPacket p;
  while (video.units.size() < 5) {
    ASSERT_EQ(wire.packet(p), RtspWire::Next::Packet);
    ASSERT_TRUE(video.add(p, problem)) << problem;
  }
  const camsim::Clip& clip = fleet->clip();
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(video.units[i].nal, std::vector<uint8_t>(clip.unitData(i), clip.unitData(i) + clip.units[i].size));
  EXPECT_LT(wire.bytesRead() / wire.reads(), 1000u) << wire.bytesRead() << " bytes in " << wire.reads() << " reads";
}

TEST(FaultTest, Rtsp401RefusesGoodCredentials) {
  auto fleet = startFleet(fleetOptions());
  fleet->setFaults(0, FaultSet{Fault::RtspUnauthorized});
  RtspWire wire(fleet->rtspPort(0));
  wire.send(describeText(kUrl, goodCredentials()));
  std::string r = wire.response();
  EXPECT_EQ(r.rfind("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n", 0), 0u) << r;
}

TEST(FaultTest, NamesRoundTrip) {
  for (Fault f : camsim::allFaults()) {
    Fault parsed;
    ASSERT_TRUE(camsim::parseFault(camsim::faultName(f), parsed)) << camsim::faultName(f);
    EXPECT_EQ(parsed, f);
  }
  Fault ignored;
  EXPECT_FALSE(camsim::parseFault("cgi-refuse ", ignored));
}

}  // namespace
}  // namespace camsim_test
