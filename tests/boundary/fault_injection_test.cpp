// Faults of the cameras against the built plug-in, loaded as a host loads it:
// one simulated camera per fault switch and two healthy ones, all served by
// the same plug-in at once over real sockets on 127.0.0.1. Each faulty camera
// must produce its log line at its level, be reset and reconnected on the
// connection schedule (one second here), and the healthy cameras must stream
// on untouched. The long reply time-out of the control channel (60 s) is left
// to the driven-clock tests of tests/camera; here the silent control peer only
// has to leave everything else running.
#include <gtest/gtest.h>

#ifdef VARNHOLT_HAVE_CAMSIM

#include <chrono>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boundary/fleet_fixture.h"
#include "boundary/plugin_library.h"
#include "camsim/fleet.h"
#include "testhost/recording_host.h"
#include "testhost/temp_dir.h"

namespace {

using camsim::Fault;
using testhost::pluginLibrary;
using testhost::record;
using testhost::recorder;

using steadyClock = std::chrono::steady_clock;

// What a camera with one fault switch must show.
struct faultCase {
  Fault fault;
  const char* line;   // log line after the camera's name ("%s" of the line); null: none expected
  uint32_t level;     // its level
  bool prefixOnly;    // the line continues with numbers (sequence lines)
  bool repeats;       // reset and reconnected: the line comes again, a connection interval later
                      // (at once after the camera's ten access units when it delivered video first)
  bool streams;       // video from this camera reaches the host all the same
};

// Media lines name the camera by its host-given name ("camN"); control lines
// by its address and HTTP port ("127.0.0.1:40123"), written below as
// "127.0.0.1 ..." and completed with the camera's port.
const faultCase cases[] = {
    {Fault::CgiRefuse, "127.0.0.1 connect error 10061", 50, false, true, false},
    {Fault::CgiSilent, nullptr, 0, false, false, false},
    // A control reply that files nothing leaves the RTSP port at its default
    // (554), where nothing listens on 127.0.0.1: the queries all go out, one
    // connection each, and then the media session is refused on schedule.
    {Fault::CgiGarbage, "connect error 10061", 50, false, true, false},
    {Fault::CgiCloseEarly, "connect error 10061", 50, false, true, false},
    {Fault::CgiPartialHeader, "connect error 10061", 50, false, true, false},
    {Fault::CgiUnauthorized, "connect error 10061", 50, false, true, false},
    {Fault::RtspRefuse, "connect error 10061", 50, false, true, false},
    {Fault::RtspStallDescribe, "timeout receiving", 50, false, false, false},
    {Fault::RtspStallSetup, "timeout receiving", 50, false, false, false},
    {Fault::RtspStallPlay, "timeout receiving", 50, false, false, false},
    {Fault::RtspStallStream, "timeout receiving", 50, false, false, false},
    {Fault::RtspSequenceGap, "received sequence ", 50, true, true, true},
    {Fault::RtspBadMagic, "received invalid RTP packet", 50, false, true, true},
    {Fault::RtspOversize, "invalid frame size", 50, false, true, true},
    {Fault::RtspCloseMidFrame, "socket closed by peer", 75, false, true, true},
    {Fault::RtspSplit, nullptr, 0, false, false, true},
    {Fault::RtspUnauthorized, "timeout receiving", 50, false, false, false},
};
constexpr int healthyCameras = 2;

struct logLine {
  steadyClock::time_point at;
  uint32_t level;
  std::string text;
};

// Log lines with their arrival times, and video frames counted per device.
class hostLog {
 public:
  void take(const record& r) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (r.kind() == 64) lines_.push_back(logLine{steadyClock::now(), r.level(), r.text()});
    if (r.kind() == 1) ++frames_[(r.typeWord() >> 8) & 0xFF];
    if (r.kind() == 4 && r.text().find("Connected=\"0\"") != std::string::npos) {
      size_t at = r.text().find("<Device Number=\"");
      if (at != std::string::npos) ++lost_[std::stoul(r.text().substr(at + 16))];
    }
  }
  std::vector<logLine> lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }
  uint64_t frames(uint32_t device) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = frames_.find(device);
    return found == frames_.end() ? 0 : found->second;
  }
  uint64_t lost(uint32_t device) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = lost_.find(device);
    return found == lost_.end() ? 0 : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<logLine> lines_;
  std::map<uint32_t, uint64_t> frames_;
  std::map<uint32_t, uint64_t> lost_;
};

std::string cameraName(int index) { return "cam" + std::to_string(index + 1); }

// The full text the case expects, for the camera at `index` of `fleet`.
std::string expectedLine(const faultCase& c, int index, const camsim::Fleet& fleet) {
  const std::string text = c.line;
  if (text.rfind("127.0.0.1 ", 0) == 0) return "127.0.0.1:" + std::to_string(fleet.httpPort(index)) + text.substr(9);
  return cameraName(index) + " " + text;
}

bool matches(const logLine& line, const faultCase& c, int index, const camsim::Fleet& fleet) {
  const std::string expected = expectedLine(c, index, fleet);
  return c.prefixOnly ? line.text.rfind(expected, 0) == 0 : line.text == expected;
}

std::vector<logLine> linesOf(const std::vector<logLine>& all, const faultCase& c, int index,
                             const camsim::Fleet& fleet) {
  std::vector<logLine> found;
  for (const logLine& line : all) {
    if (matches(line, c, index, fleet)) found.push_back(line);
  }
  return found;
}

size_t describes(const camsim::Fleet& fleet, int index) {
  size_t count = 0;
  for (const std::string& request : fleet.rtspRequests(index)) count += request.rfind("DESCRIBE ", 0) == 0;
  return count;
}

class FaultInjection : public testhost::pluginWithFleet {
 protected:
  void SetUp() override {
    pluginWithFleet::SetUp();
    recorder::get().setObserver([this](const record& r) { log.take(r); });
  }
  void TearDown() override {
    stopPlugin();
    recorder::get().setObserver(nullptr);
    library.unloadPlugin();
  }
  // Media lines name the camera by the name given here.
  std::string deviceChildren(int index) const override {
    return "<Video><Input Number=\"0\" Name=\"" + cameraName(index) + "\"/></Video>";
  }

  hostLog log;
};

TEST_F(FaultInjection, EveryFaultIsLoggedResetAndReconnectedWhileTheOthersStream) {
  camsim::FleetOptions options;
  options.cameras = healthyCameras + static_cast<int>(std::size(cases));
  options.clipPath = VARNHOLT_TESTDATA_DIR "/clip-320x240-25fps.h264";
  options.audio = false;
  options.faultAfterUnits = 10;
  for (size_t i = 0; i < std::size(cases); ++i) {
    options.faults.push_back(camsim::FaultRule{cases[i].fault, healthyCameras + static_cast<int>(i)});
  }
  camsim::Fleet fleet(options);
  ASSERT_TRUE(fleet.start()) << fleet.lastError();
  startPlugin(fleet);

  // Done when every case has shown what it must: the line (twice when the
  // camera is reset and reconnected, and after the line a new session), and
  // video where the camera streams despite its fault.
  auto caseDone = [&](size_t i) {
    const faultCase& c = cases[i];
    const int index = healthyCameras + static_cast<int>(i);
    const std::vector<logLine> all = log.lines();
    if (c.line != nullptr) {
      const size_t seen = linesOf(all, c, index, fleet).size();
      if (seen < (c.repeats ? 2u : 1u)) return false;
      const bool refused = std::string(c.line).find("connect error") != std::string::npos;
      if (!refused && describes(fleet, index) < 2) return false;
    }
    if (c.streams && log.frames(index + 1) < 10) return false;
    if (c.fault == Fault::CgiSilent && fleet.counters(index).cgiRequests < 1) return false;
    return true;
  };
  const steadyClock::time_point begin = steadyClock::now();
  uint64_t healthyAtHalf[healthyCameras] = {};
  bool halfTaken = false;
  bool allDone = false;
  while (steadyClock::now() - begin < std::chrono::seconds(40)) {
    allDone = true;
    for (size_t i = 0; i < std::size(cases); ++i) allDone = allDone && caseDone(i);
    if (!halfTaken && steadyClock::now() - begin >= std::chrono::seconds(6)) {
      for (int h = 0; h < healthyCameras; ++h) healthyAtHalf[h] = log.frames(h + 1);
      halfTaken = true;
    }
    if (allDone && halfTaken) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double seconds = std::chrono::duration<double>(steadyClock::now() - begin).count();
  stopPlugin();

  const std::vector<logLine> all = log.lines();
#if defined(__SANITIZE_THREAD__)
  // The interval runs from one connection attempt to the next, the lines come
  // later: a media fault's after ten access units. Under ThreadSanitizer the
  // time from attempt to line varies by more than half a second between
  // sessions, so lines may come that much closer than their attempts.
  const double minimumGap = 0.5;
#else
  const double minimumGap = 0.75;
#endif
  int injected = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const faultCase& c = cases[i];
    const int index = healthyCameras + static_cast<int>(i);
    SCOPED_TRACE(camsim::faultName(c.fault));
    EXPECT_TRUE(caseDone(i)) << "frames " << log.frames(index + 1) << ", CGI requests "
                             << fleet.counters(index).cgiRequests << ", DESCRIBE " << describes(fleet, index);
    if (c.line != nullptr) {
      std::vector<logLine> lines = linesOf(all, c, index, fleet);
      ASSERT_FALSE(lines.empty()) << expectedLine(c, index, fleet);
      injected += static_cast<int>(lines.size());
      for (const logLine& line : lines) EXPECT_EQ(line.level, c.level) << line.text;
      // On schedule: a new attempt only once a connection interval (1 s)
      // has passed since the previous one, and not long after that. A line
      // is seen when the fault shows on the wire, which on a loaded machine
      // can land some passes after the connect: hence the slack below 1 s.
      // A session that delivered video reconnects at once: its next line
      // comes after the ten access units (0.4 s at 25 per second) that the
      // camera sends before its fault.
      for (size_t k = 1; k < lines.size(); ++k) {
        double gap = std::chrono::duration<double>(lines[k].at - lines[k - 1].at).count();
        EXPECT_GE(gap, c.streams ? 0.3 : minimumGap) << lines[k].text;
        if (std::string(c.line).find("connect error") != std::string::npos) {
          EXPECT_LE(gap, 2.5) << lines[k].text;
        }
      }
    }
    if (c.fault == Fault::CgiSilent) {
      // The one query stays unanswered; its connection blocks nothing else.
      EXPECT_EQ(fleet.counters(index).cgiRequests, 1u);
      EXPECT_EQ(describes(fleet, index), 0u);
    }
    if (c.fault != Fault::CgiRefuse && c.fault != Fault::CgiSilent) {
      EXPECT_GE(fleet.counters(index).cgiRequests, 10u);  // every query went out
    }
  }

  // The healthy cameras: one session each from start to end, video all along,
  // and no trouble line naming them.
  for (int h = 0; h < healthyCameras; ++h) {
    SCOPED_TRACE(cameraName(h));
    EXPECT_EQ(fleet.counters(h).rtspSessions, 1u);
    EXPECT_EQ(log.lost(h + 1), 0u);
    EXPECT_GT(log.frames(h + 1), healthyAtHalf[h] + 25) << "video stopped after " << healthyAtHalf[h] << " frames";
    for (const logLine& line : all) {
      if (line.level >= 50) {
        EXPECT_NE(line.text.rfind(cameraName(h) + " ", 0), 0u) << line.text;
      }
    }
  }
  std::printf("fault injection: %zu fault switches on %d cameras, %d fault lines, %.1f s\n", std::size(cases),
              fleet.cameras(), injected, seconds);
}

// A camera that does not take install_mode=off and restates its section
// unchanged: the correction goes out once, the refusal is logged once, the
// request queue empties and the camera streams.
TEST_F(FaultInjection, RefusedCorrectionIsSentOnceAndTheCameraStreams) {
  camsim::FleetOptions options;
  options.cameras = 1;
  options.clipPath = VARNHOLT_TESTDATA_DIR "/clip-320x240-25fps.h264";
  options.audio = false;
  options.faults.push_back(camsim::FaultRule{Fault::CgiKeepInstallMode, 0});
  camsim::Fleet fleet(options);
  ASSERT_TRUE(fleet.start()) << fleet.lastError();
  startPlugin(fleet);
  const steadyClock::time_point begin = steadyClock::now();
  while (log.frames(1) < 25 && steadyClock::now() - begin < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(log.frames(1), 25u);
  const size_t requests = fleet.counters(0).cgiRequests;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  stopPlugin();
  // The ten queries and the two corrections (install_mode, in_enable), then nothing.
  EXPECT_EQ(requests, 12u);
  EXPECT_EQ(fleet.counters(0).cgiRequests, requests);
  int refusals = 0;
  for (const logLine& line : log.lines()) {
    if (line.text == "127.0.0.1:" + std::to_string(fleet.httpPort(0)) + " camera keeps install_mode=ceiling") {
      EXPECT_EQ(line.level, 50u);
      ++refusals;
    }
  }
  EXPECT_EQ(refusals, 1);
}

}  // namespace

#endif  // VARNHOLT_HAVE_CAMSIM
