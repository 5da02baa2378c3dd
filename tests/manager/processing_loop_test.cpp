#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "delivery/host_channel.h"
#include "manager/ip_manager.h"
#include "testhost/driven_clock.h"
#include "testhost/fake_device.h"
#include "testhost/loopback.h"
#include "testhost/recording_host.h"
#include "testhost/temp_dir.h"
#include "testhost/test_descriptor.h"

namespace {

using testhost::fakeDevice;
using testhost::recorder;

class ProcessingLoop : public testing::Test {
 protected:
  testhost::withTestDescriptor testDescriptor;  // first: installed before the other members exist
  ProcessingLoop() {
    EXPECT_TRUE(testhost::connectedPair(pair_[0], pair_[1]));
  }
  ~ProcessingLoop() override {
    testhost::closeRaw(pair_[0]);
    testhost::closeRaw(pair_[1]);
  }
  // A device whose socket is always writable, so that every pass selects
  // (10 ms pause) and then spends `workNs(pass)` in servicing.
  fakeDevice* busyDevice(std::function<int64_t(int)> workNs, int stopAfter) {
    auto* device = new fakeDevice();
    device->socket = pair_[0];
    device->onService = [this, device, workNs] { clock.advanceNs(workNs(device->services)); };
    device->onTick = [this, device, stopAfter] {
      if (device->services >= stopAfter) manager.close();
    };
    manager.installDevice(1, device);
    return device;
  }
  std::vector<std::string> statisticsLines() {
    std::vector<std::string> lines;
    for (const testhost::record& r : recorder::get().ofKind(64)) {
      if (r.level() == 25) lines.push_back(r.text());
    }
    return lines;
  }

  testhost::tempDirectory directory;
  testhost::drivenClock clock;
  ipManager manager;
  testhost::rawSocket pair_[2] = {testhost::noSocket, testhost::noSocket};
};

TEST_F(ProcessingLoop, NoDevicesNoStatisticsHoweverLong) {
  // Every idle pass pauses one (driven) second: 300 passes are five minutes.
  std::thread loop([this] { manager.run(); });
  for (int waited = 0; clock.sleeps() < 300 && waited < 10000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  manager.close();
  loop.join();
  EXPECT_GE(clock.sleeps(), 300);
  EXPECT_TRUE(statisticsLines().empty());
  EXPECT_FALSE(manager.devicesSeen());
}

TEST_F(ProcessingLoop, QuietWindowReportsPassesAndBusyTime) {
  // 1 ms of work per pass, 11 ms per pass in all: the first pass that starts
  // 60 s or more after the loop began reports.
  busyDevice([](int) { return 1000000; }, 5500);
  manager.run();
  std::vector<std::string> lines = statisticsLines();
  ASSERT_EQ(lines.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match,
                               std::regex("The processing loop performed (\\d+) passes and took (\\d+)ms to "
                                          "process the data\\.")))
      << lines[0];
  unsigned passes = std::stoul(match[1]);
  EXPECT_EQ(passes, 5456u);  // passes begun at 0, 11 ms, ..., 60.005 s
  EXPECT_EQ(std::stoul(match[2]), passes);  // 1 ms each
}

TEST_F(ProcessingLoop, SlowPassesReportCountAndLongestWholeMilliseconds) {
  // One pass of 45.9 ms and one of exactly 32 ms (not slow) among 10 ms passes.
  busyDevice(
      [](int pass) -> int64_t {
        if (pass == 100) return 45900000;
        if (pass == 200) return 32000000;
        return 10000000;
      },
      3100);
  manager.run();
  std::vector<std::string> lines = statisticsLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("The processing loop has taken too long 1 times\\. The longest time was 45ms for \\d+ "
                           "passes\\.")))
      << lines[0];
}

TEST_F(ProcessingLoop, ThirtyTwoMillisecondsPlusOneNanosecondIsSlow) {
  busyDevice([](int pass) -> int64_t { return pass == 5 ? 32000001 : 10000000; }, 3100);
  manager.run();
  std::vector<std::string> lines = statisticsLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("taken too long 1 times. The longest time was 32ms"), std::string::npos) << lines[0];
}

TEST_F(ProcessingLoop, StandardExceptionIsLoggedAndTheLoopGoesOn) {
  fakeDevice* device = busyDevice([](int) { return 1000000; }, 3);
  device->onService = [device] {
    if (device->services == 1) throw std::runtime_error("boom");
  };
  manager.run();
  EXPECT_TRUE(recorder::get().hasLog("Error 'boom' in the I/O service loop. Attempting to continue processing."));
  EXPECT_EQ(device->services, 3);
}

TEST_F(ProcessingLoop, StopFlagEndsTheLoopBeforeTheNextPass) {
  manager.close();
  manager.run();
  EXPECT_EQ(clock.sleeps(), 0);
}

}  // namespace
