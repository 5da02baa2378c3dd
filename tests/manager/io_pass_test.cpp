/*
 * Drives single passes of ipManager::ioPass with fake devices, a driven clock and connected socket
 * pairs. A pass prepares every device in number order, then waits in select on their sockets, or
 * pauses one second when no socket is watched. It then services every device unless select failed,
 * and ticks every device. Each device writes its number and step into the shared journal, so one
 * vector shows the order across devices. The tests fix the times and settings each device is
 * handed, the single rewrite per pass, and what a failed or timed-out select still does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/host_channel.h"
#include "manager/ip_manager.h"
#include "support/pt_datetime.h"
#include "testhost/driven_clock.h"
#include "testhost/fake_device.h"
#include "testhost/loopback.h"
#include "testhost/recording_host.h"
#include "testhost/temp_dir.h"
#include "testhost/test_descriptor.h"

namespace {

using testhost::fakeDevice;
using testhost::recorder;

class IoPass : public testing::Test {
 protected:
  testhost::withTestDescriptor testDescriptor;  // first: installed before the other members exist
  IoPass() {
  }
  // Both ends of every pair stay open until here, so select never meets a socket the test did not
  // mean to close.
  ~IoPass() override {
    for (testhost::rawSocket socket : sockets_) testhost::closeRaw(socket);
  }
  // One end of a connected pair, kept open until the test ends: writable at
  // once, readable only when the test sends something.
  platform::SOCKET connectedSocket() {
    testhost::rawSocket first = testhost::noSocket, second = testhost::noSocket;
    EXPECT_TRUE(testhost::connectedPair(first, second));
    sockets_.push_back(first);
    sockets_.push_back(second);
    return first;
  }
  fakeDevice* add(uint32_t number) {
    auto* device = new fakeDevice(&journal, number);
    manager.installDevice(number, device);
    return device;
  }

  // These members are declared before the manager, so the directory and the clock outlive it.
  testhost::tempDirectory directory;
  testhost::drivenClock clock;
  std::vector<std::string> journal;
  ipManager manager;
  std::vector<testhost::rawSocket> sockets_;
};

TEST_F(IoPass, NothingToWatchPausesOneSecondAndTicksEveryDevice) {
  EXPECT_EQ(manager.ioPass(), 0);
  EXPECT_FALSE(manager.devicesSeen());
  EXPECT_EQ(clock.sleeps(), 1);

  fakeDevice* two = add(2);
  fakeDevice* one = add(1);
  int64_t before = clock.monotonicNs();
  EXPECT_EQ(manager.ioPass(), 0);
  // The idle pause moves the driven monotonic clock by exactly one second.
  EXPECT_EQ(clock.monotonicNs() - before, 1000000000);
  EXPECT_TRUE(manager.devicesSeen());
  EXPECT_EQ(one->services + two->services, 0);
  EXPECT_EQ(journal, (std::vector<std::string>{"1 prepare", "2 prepare", "1 tick", "2 tick"}));
}

TEST_F(IoPass, TickCarriesUtcSecondsAndMilliseconds) {
  fakeDevice* device = add(5);
  clock.setUtc(63718574400500LL);  // 2020-02-29 12:00:00.500
  manager.ioPass();
  ASSERT_EQ(device->ticks.size(), 1u);
  // The one-second pause happened before the tick.
  EXPECT_EQ(device->ticks[0].first, 1582977601);
  // The base 63718574400500 ms plus the 1000 ms pause still ends in 500 ms.
  EXPECT_EQ(device->ticks[0].second, 500);
}

// The clocks are read once before the sets are prepared and once after
// select: every device of the pass is handed the same times, however long
// the others take, and the manager's settings.
TEST_F(IoPass, EveryDeviceIsHandedThePassTimesAndTheManagersSettings) {
  manager.settings().secondsPerConnect = 42;
  fakeDevice* one = add(1);
  fakeDevice* two = add(2);
  one->socket = connectedSocket();  // writable: select returns after the 10 ms pause
  two->socket = connectedSocket();
  one->onService = [this] { clock.advanceMs(7); };
  one->onTick = [this] { clock.advanceMs(7); };
  const uint32_t start = clock.tickMs();
  const pt::datetime utc = clock.utc();
  manager.ioPass();
  EXPECT_EQ(one->prepareTicks, std::vector<uint32_t>{start});
  EXPECT_EQ(two->prepareTicks, std::vector<uint32_t>{start});
  // Service sees start + 10, which is the 10 ms select pause and not the 7 ms that device one's
  // service adds.
  EXPECT_EQ(one->serviceTicks, std::vector<uint32_t>{start + 10});
  EXPECT_EQ(two->serviceTicks, std::vector<uint32_t>{start + 10});
  // The expected tick time is the UTC reading taken after select, 10 ms on; the 14 ms that device
  // one spends never reach device two.
  const std::pair<int64_t, uint16_t> afterSelect{(utc + 10) / 1000 - pt::unixEpochSeconds,
                                                 static_cast<uint16_t>((utc + 10) % 1000)};
  EXPECT_EQ(one->ticks, (std::vector<std::pair<int64_t, uint16_t>>{afterSelect}));
  EXPECT_EQ(two->ticks, (std::vector<std::pair<int64_t, uint16_t>>{afterSelect}));
  // This compares addresses: the tick is handed the manager's own settings object.
  ASSERT_EQ(two->tickSettings, &manager.settings());
  EXPECT_EQ(two->tickSettings->secondsPerConnect, 42u);
}

TEST_F(IoPass, OneRewritePerPassHoweverManyDevicesAsk) {
  for (uint32_t number : {1u, 2u, 3u}) {
    fakeDevice* device = add(number);
    device->socket = connectedSocket();
    device->rewriteOnService = number != 2;
  }
  int64_t selectTime = manager.ioPass();
  EXPECT_GE(selectTime, 10000000);  // includes the 10 ms pause
  // Devices 1 and 3 both ask for a rewrite, yet only one kind 256 record appears.
  EXPECT_EQ(recorder::get().ofKind(256).size(), 1u);
  EXPECT_EQ(journal, (std::vector<std::string>{"1 prepare", "2 prepare", "3 prepare", "1 service", "2 service",
                                               "3 service", "1 tick", "2 tick", "3 tick"}));
  EXPECT_TRUE(testhost::fileExists("Testplug.xml"));
}

TEST_F(IoPass, SelectFailureSkipsServicingButStillTicks) {
  fakeDevice* broken = add(1);
  fakeDevice* healthy = add(2);
  healthy->socket = connectedSocket();
  testhost::rawSocket first, second;
  ASSERT_TRUE(testhost::connectedPair(first, second));
  testhost::closeRaw(first);
  testhost::closeRaw(second);
  broken->socket = first;  // no longer a socket
  manager.ioPass();
  // A failed select skips servicing for every device, the healthy one too.
  EXPECT_EQ(broken->services + healthy->services, 0);
  EXPECT_EQ(broken->ticks.size(), 1u);
  EXPECT_EQ(healthy->ticks.size(), 1u);
  ASSERT_EQ(recorder::get().logLines(), std::vector<std::string>{"select error 10038"});
  EXPECT_EQ(recorder::get().ofKind(64)[0].level(), 75u);
}

TEST_F(IoPass, TimedOutSelectStillServicesEveryDevice) {
  fakeDevice* device = add(1);
  device->socket = connectedSocket();
  device->watchForRead = true;  // nothing arrives: select times out after 1 s
  manager.ioPass();
  // Servicing does not depend on select reporting the socket ready.
  EXPECT_EQ(device->services, 1);
}

}  // namespace
