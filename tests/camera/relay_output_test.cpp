// Relay holds, the relay state machine, autofocus and the first pass after a
// reconfiguration, with the time of every onTime chosen by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/device_fixture.h"
#include "camera/pixelpro_device.h"
#include "manager/ip_manager.h"
#include "testhost/temp_dir.h"

namespace {

using cameratest::commandWith;
using cameratest::configureWith;
using cameratest::feedReply;
using cameratest::queuedCommands;

// Every onTime below is an offset from this second, so hold ends and report times read as T plus
// seconds and milliseconds.
const int64_t T = 1700000000;  // Unix seconds of the test's "now"
// These two alarm-port requests are the only relay requests the tests expect: useron drives the
// relay one way and useroff the other.
const std::string onRequest = "set_setup.event.alarm_port&in_enable=yes&in_type=no&out_oper=useron";
const std::string offRequest = "set_setup.event.alarm_port&in_enable=yes&in_type=no&out_oper=useroff";

// Builds one Output of a Trigger command. Action keys the hold, and Time and Milliseconds give its
// end. Alarm="1" makes a hold with no end, which outputHolds stores as -1.
std::string hold(int action, int64_t time, int milliseconds, int alarm) {
  return "<Output Number=\"0\" Time=\"" + std::to_string(time) + "\" Milliseconds=\"" + std::to_string(milliseconds) +
         "\" Action=\"" + std::to_string(action) + "\" Alarm=\"" + std::to_string(alarm) + "\"/>";
}

std::string outputCommand(const std::string& outputs) {
  // Device Number 3 matches the number the fixture's device is built with.
  return "<Device Number=\"3\"><Trigger>" + outputs + "</Trigger></Device>";
}

std::string outputReport(bool alarm, int64_t seconds, int milliseconds) {
  // This is the event expected after each relay change. Alarm carries the logical state, which
  // NormallyLowInvertsTheRelay shows can differ from the driven request. Time and Milliseconds are
  // those of the pass that made the change.
  return "<Devices ID=\"4325376\"><Device Number=\"3\"><Trigger><Output Number=\"0\" Alarm=\"" +
         std::string(alarm ? "1" : "0") + "\" Time=\"" + std::to_string(seconds) + "\" Milliseconds=\"" +
         std::to_string(milliseconds) + "\" /></Trigger></Device></Devices>";
}

class RelayOutput : public cameratest::deviceTest {
 protected:
  // A device whose alarm section has been read and whose relay is known off.
  void SetUp() override {
    cameratest::deviceTest::SetUp();
    // Once the alarm section reads as useroff, the first pass still queues offRequest. The
    // assertion requires this before any test starts.
    feedReply(device, "HTTP/1.0 200 OK\r\n\r\nin_enable=yes\r\nin_type=no\r\nout_oper=useroff\r\n");
    device.onTime(cameratest::at(T - 100, 0));
    ASSERT_EQ(queuedCommands(device), std::vector<std::string>{offRequest});
    // Drops that request and its event, so each test sees only its own changes.
    forget();
  }
  void forget() {
    device.TEST_forgetQueuedRequests();
    testhost::recorder::get().clear();
  }
  // The queued commands and the event documents since the last forget().
  void expectChange(const std::vector<std::string>& commands, const std::vector<std::string>& reports) {
    EXPECT_EQ(queuedCommands(device), commands);
    std::vector<std::string> documents = events();
    // Each report must appear, in order, as a substring of its event document, and the counts must
    // match, so an extra or missing event fails.
    ASSERT_EQ(documents.size(), reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_NE(documents[i].find(reports[i]), std::string::npos) << documents[i];
    }
    forget();
  }

  pixelproDevice device{3};
};

TEST_F(RelayOutput, TwoHoldsKeepTheRelayOnUntilTheLaterEnds) {
  // Holds are keyed by Action, so actions 1 and 2 can exist together. The relay stays on while any
  // hold has not reached its end.
  commandWith(device, outputCommand(hold(1, T + 5, 0, 0) + hold(2, T + 10, 0, 0)));
  device.onTime(cameratest::at(T, 0));
  expectChange({onRequest}, {outputReport(true, T, 0)});
  device.onTime(cameratest::at(T + 5, 0));  // the first hold ends; the second still holds
  expectChange({}, {});
  EXPECT_EQ(device.outputHolds().size(), 1u);
  device.onTime(cameratest::at(T + 9, 999));
  expectChange({}, {});
  // A hold ends once the pass time reaches its end: T+9.999 keeps it and T+10.000 ends it.
  device.onTime(cameratest::at(T + 10, 0));
  expectChange({offRequest}, {outputReport(false, T + 10, 0)});
  device.onTime(cameratest::at(T + 11, 0));
  expectChange({}, {});
}

TEST_F(RelayOutput, HoldThatHasAlreadyEndedChangesNothing) {
  // A hold whose end is already past at the first pass is dropped; it never drives the relay and
  // records no event.
  commandWith(device, outputCommand(hold(4, T - 5, 0, 0)));
  device.onTime(cameratest::at(T, 0));
  expectChange({}, {});
  EXPECT_TRUE(device.outputHolds().empty());
}

TEST_F(RelayOutput, AlarmHoldLastsUntilTheSameActionGivesAnEndTime) {
  commandWith(device, outputCommand(hold(7, 0, 0, 1)));
  EXPECT_EQ(device.outputHolds().at(7), -1);
  device.onTime(cameratest::at(T, 0));
  expectChange({onRequest}, {outputReport(true, T, 0)});
  device.onTime(cameratest::at(T + 1000000, 0));
  expectChange({}, {});
  // The same Action with Alarm="0" replaces the open-ended hold with one ending at T+20.500,
  // compared to the millisecond.
  commandWith(device, outputCommand(hold(7, T + 20, 500, 0)));
  device.onTime(cameratest::at(T + 20, 499));
  expectChange({}, {});
  device.onTime(cameratest::at(T + 20, 500));
  expectChange({offRequest}, {outputReport(false, T + 20, 500)});
}

TEST_F(RelayOutput, MalformedOutputsAreSkippedOneByOne) {
  commandWith(device, outputCommand(R"(<Output Number="0" Time="0" Action="1" Alarm="1"/>)"
                                    R"(<Output Number="0" Time="soon" Milliseconds="0" Action="2" Alarm="1"/>)"
                                    R"(<Output Time="0" Milliseconds="0" Action="3" Alarm="1"/>)"
                                    R"(<Output Number="9" Time="0" Milliseconds="0" Action="4" Alarm="1"/>)"
                                    // Beyond 32 bits: a time in 1901, or Action 0 again, if it wrapped.
                                    R"(<Output Number="0" Time="2147483648" Milliseconds="0" Action="5" Alarm="0"/>)"
                                    R"(<Output Number="0" Time="0" Milliseconds="0" Action="4294967296" Alarm="1"/>)"));
  ASSERT_EQ(device.outputHolds().size(), 1u);
  EXPECT_EQ(device.outputHolds().count(4), 1u);  // Number selects nothing, but must be there
}

TEST_F(RelayOutput, RepeatedPassesWithoutChangeAreQuiet) {
  // With no hold and the relay known off, the five passes queue nothing and record nothing.
  for (int i = 0; i < 5; ++i) device.onTime(cameratest::at(T + i, 0));
  expectChange({}, {});
}

TEST_F(RelayOutput, NormallyLowInvertsTheRelay) {
  // NormallyLow inverts the driven request: inactive drives useron and active drives useroff.
  // Reports still carry the logical Alarm value.
  configureWith(device, R"(<Device><Trigger><Output NormallyLow="1"/></Trigger></Device>)", false);
  device.onTime(cameratest::at(T, 0));
  expectChange({onRequest}, {outputReport(false, T, 0)});  // not active, driven useron
  commandWith(device, outputCommand(hold(1, T + 2, 0, 0)));
  device.onTime(cameratest::at(T + 1, 0));
  expectChange({offRequest}, {outputReport(true, T + 1, 0)});
}

TEST_F(RelayOutput, FirstPassAfterReconfigurationReportsOnceWithoutARequest) {
  configureWith(device, R"(<Device ipAddress="cam"><Trigger><Output NormallyLow="1"/></Trigger></Device>)", false);
  // Reconfiguration leaves the state unknown (-1). The first pass sets it to 1, the useron level
  // that an inactive NormallyLow output is driven to.
  EXPECT_EQ(device.outputState(), -1);
  device.onTime(cameratest::at(T, 0));
  EXPECT_EQ(device.outputState(), 1);
  // The alarm section has not been read again: only the ten queries wait.
  expectChange(cameratest::setupQueries(), {outputReport(false, T, 0)});
  // Once the state is known, an unchanged state produces neither a request nor an event.
  device.onTime(cameratest::at(T + 1, 0));
  expectChange({}, {});
}

TEST_F(RelayOutput, HoldsSurviveReconfiguration) {
  commandWith(device, outputCommand(hold(1, 0, 0, 1)));
  configureWith(device, R"(<Device ipAddress="cam"/>)", false);
  EXPECT_EQ(device.outputHolds().size(), 1u);
  device.onTime(cameratest::at(T, 0));
  // The open-ended hold added before configureWith still drives the relay to useron at the next
  // pass.
  EXPECT_EQ(device.outputState(), 1);
}

TEST_F(RelayOutput, AutofocusIsQueuedBeforeTheRelayRequest) {
  commandWith(device, "<Device Number=\"3\"><Video><Input Number=\"0\"><Focus>ignored</Focus></Input></Video>"
                      "<Trigger>" + hold(1, T + 5, 0, 0) + "</Trigger></Device>");
  EXPECT_EQ(queuedCommands(device), std::vector<std::string>{"set_setup.video.af&af_cmd=oneshot"});
  device.onTime(cameratest::at(T, 0));
  // Focus queues the oneshot request as soon as the command is read, while the relay request waits
  // for onTime, so autofocus comes first.
  EXPECT_EQ(queuedCommands(device), (std::vector<std::string>{"set_setup.video.af&af_cmd=oneshot", onRequest}));
}

TEST_F(RelayOutput, FocusOnlyUnderVideoInput) {
  commandWith(device, R"(<Device><Focus/><Video><Focus/></Video><Input><Focus/></Input></Device>)");
  // Focus directly under Device, under Video without Input, or under Input outside Video queues no
  // request.
  EXPECT_TRUE(device.control().requests().empty());
}

// The I/O pass hands every device the UTC time of the driven clock; a hold
// ends at the first pass whose time has reached its end.
class RelayClock : public cameratest::deviceTest {};

TEST_F(RelayClock, HoldEndsOnTheIoPassClock) {
  testhost::tempDirectory directory;
  ipManager manager;
  manager.addDevice(3);
  ipDevice* device = manager.deviceAt(3);
  ASSERT_NE(device, nullptr);
  // Even with Enabled="0", the device takes the hold command, and ioPass still gives it the time,
  // as the two reports below show.
  configureWith(*static_cast<pixelproDevice*>(device), R"(<Device Enabled="0"/>)", false);
  const int64_t start = 1582977600;  // the driven clock's UTC second (12:00:00.500)
  commandWith(*static_cast<pixelproDevice*>(device), outputCommand(hold(1, start + 3, 0, 0)));

  for (int pass = 1; pass <= 4; ++pass) manager.ioPass();  // each pass pauses 1 s: nothing to watch
  std::vector<std::string> documents = events();
  // The first pass reports on at start+1.500. The third pass, at start+3.500, is the first to
  // reach the hold's end. The second and fourth passes change nothing.
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_NE(documents[0].find(outputReport(true, start + 1, 500)), std::string::npos) << documents[0];
  EXPECT_NE(documents[1].find(outputReport(false, start + 3, 500)), std::string::npos) << documents[1];
}

}  // namespace
