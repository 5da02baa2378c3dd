/*
 * Tests applyConfiguration, which reads a parsed XML document into an ipManager: which Device
 * elements create, configure or remove devices, when the settings file is rewritten, and how
 * Globals and SecondsPerConnect reach the manager's settings. The fixture holds one manager and
 * has helpers to apply text, pre-install fake devices and list the occupied slots 1 through 256. A
 * rewrite is counted as one kind-256 record in the shared recorder. The table test builds a fresh
 * manager for each row and clears the recorder, so no row sees an earlier row's devices or
 * records.
 */
#include "hostdoc/configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/host_channel.h"
#include "hostdoc/plugin_instance.h"
#include "manager/ip_manager.h"
#include "support/xml_document.h"
#include "testhost/fake_device.h"
#include "testhost/recording_host.h"
#include "testhost/temp_dir.h"
#include "testhost/test_descriptor.h"

namespace {

using testhost::fakeDevice;
using testhost::recorder;

class Configuration : public testing::Test {
 protected:
  // (The declaration order matters because C++ builds members in that order.)
  testhost::withTestDescriptor testDescriptor;  // first: installed before the other members exist
  void apply(const std::string& text, bool initial = false) {
    xmlDocument document;
    document.parseText(text.data(), text.size());
    // The parse result is not checked: a broken document still reaches applyConfiguration, which
    // the parse-error test expects to log and leave unchanged. The clock is read from the
    // manager's current settings on each call.
    applyConfiguration(manager, document, initial, readClock(manager.settings()));
  }
  // Counts every kind-256 record the shared recorder holds, not only those from the last apply.
  size_t rewrites() const { return recorder::get().ofKind(256).size(); }
  std::vector<uint32_t> occupied() const {
    std::vector<uint32_t> numbers;
    // Slot 0 is never scanned; 256 is the highest slot.
    for (uint32_t n = 1; n <= 256; ++n) {
      if (manager.deviceAt(n) != nullptr) numbers.push_back(n);
    }
    return numbers;
  }
  fakeDevice* existing(uint32_t number) {
    // The returned pointer lets a test set configureResult beforehand or read configures and
    // ntpChanges afterwards.
    auto* device = new fakeDevice(nullptr, number);
    manager.installDevice(number, device);
    return device;
  }

  testhost::tempDirectory directory;
  ipManager manager;
};

std::string devices(const std::string& body, const std::string& delta = "1",
                    const std::string& id = "8257536") {
  // Example: devices("<X/>") gives <Halden Delta="1"><Devices
  // ID="8257536"><X/></Devices></Halden>; the rows change Delta or ID to reach the rejected cases.
  return "<Halden Delta=\"" + delta + "\"><Devices ID=\"" + id + "\">" + body + "</Devices></Halden>";
}

TEST_F(Configuration, DeviceTableChangesAndRewrites) {
  struct row {
    const char* name;
    std::string document;
    std::vector<uint32_t> devices;
    size_t rewrites;
  } rows[] = {
      {"creates device 3", devices("<Device Number=\"3\" ipAddress=\"10.0.0.3\"/>"), {3}, 1},
      {"Delta 0 changes no device", devices("<Device Number=\"3\" ipAddress=\"10.0.0.3\"/>", "0"), {}, 0},
      {"missing Delta ignored", "<Halden><Devices ID=\"8257536\"><Device Number=\"3\" ipAddress=\"a\"/></Devices></Halden>",
       {}, 0},
      {"non-integer Delta ignored", devices("<Device Number=\"3\" ipAddress=\"a\"/>", "x"), {}, 0},
      {"numbers out of range", devices("<Device Number=\"0\" ipAddress=\"a\"/><Device Number=\"257\" ipAddress=\"a\"/>"
                                       "<Device Number=\"-3\" ipAddress=\"a\"/><Device Number=\"x\" ipAddress=\"a\"/>"
                                       "<Device ipAddress=\"a\"/>"),
       {}, 0},
      {"256 is the last slot", devices("<Device Number=\"256\" ipAddress=\"a\"/>"), {256}, 1},
      // Numbers beyond 32 bits are not integers: they do not wrap to 1 or to
      // the type word.
      {"Number wrapping to 1", devices("<Device Number=\"4294967297\" ipAddress=\"a\"/>"), {}, 0},
      {"ID wrapping to the type word", devices("<Device Number=\"3\" ipAddress=\"a\"/>", "1", "4303224832"), {},
       0},
      {"Delta beyond 32 bits", devices("<Device Number=\"3\" ipAddress=\"a\"/>", "4294967296"), {}, 0},
      {"no ipAddress still creates", devices("<Device Number=\"9\" Port=\"81\"/>"), {9}, 1},
      {"empty ipAddress of a missing device", devices("<Device Number=\"4\" ipAddress=\"\"/>"), {}, 0},
      {"foreign Devices ID skipped", devices("<Device Number=\"3\" ipAddress=\"a\"/>", "1", "8257537"), {}, 0},
      {"Devices without ID skipped",
       "<Halden Delta=\"1\"><Devices><Device Number=\"3\" ipAddress=\"a\"/></Devices></Halden>", {}, 0},
      {"other root ignored", "<Other Delta=\"1\"><Devices ID=\"8257536\"><Device Number=\"3\"/></Devices></Other>",
       {}, 0},
      {"two Devices elements", "<Halden Delta=\"1\"><Devices ID=\"8257536\"><Device Number=\"1\" ipAddress=\"a\"/>"
                               "</Devices><Devices ID=\"8257536\"><Device Number=\"2\" ipAddress=\"b\"/></Devices>"
                               "</Halden>",
       {1, 2}, 1},
  };
  // Each row expects the occupied slots and the number of rewrites that one apply to an empty
  // manager leaves.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ipManager fresh;
    recorder::get().clear();
    xmlDocument document;
    document.parseText(r.document.data(), r.document.size());
    // initial is false here, so only the document's own Delta decides whether devices change.
    applyConfiguration(fresh, document, false, readClock(fresh.settings()));
    std::vector<uint32_t> numbers;
    for (uint32_t n = 1; n <= 256; ++n) {
      if (fresh.deviceAt(n) != nullptr) numbers.push_back(n);
    }
    EXPECT_EQ(numbers, r.devices);
    EXPECT_EQ(recorder::get().ofKind(256).size(), r.rewrites);
  }
}

TEST_F(Configuration, EmptyAddressRemovesAnExistingDeviceAndRewrites) {
  // The device reports no change of its own, so the one expected rewrite comes from the removal
  // alone.
  existing(5)->configureResult = false;
  apply(devices("<Device Number=\"5\" ipAddress=\"\"/>"));
  EXPECT_EQ(manager.deviceAt(5), nullptr);
  EXPECT_EQ(rewrites(), 1u);
}

// A device that the host created without an address is stored with an
// empty one; the settings file read at Open brings it back instead of
// dropping it (nothing exists yet to remove).
TEST_F(Configuration, SettingsFileKeepsADeviceWithoutAddress) {
  // Created from an element that has no ipAddress at all.
  apply(devices("<Device Number=\"4\"/>"));
  ASSERT_NE(manager.deviceAt(4), nullptr);
  ipManager restarted;
  xmlDocument document;
  const std::string file = devices("<Device Number=\"4\" ipAddress=\"\"/>", "0");
  document.parseText(file.data(), file.size());
  // initial is true, as when the settings file is read at Open, although the document says Delta
  // 0.
  applyConfiguration(restarted, document, true, readClock(restarted.settings()));
  EXPECT_NE(restarted.deviceAt(4), nullptr);
}

TEST_F(Configuration, NewDeviceMakesEveryLaterElementInitial) {
  fakeDevice* five = existing(5);
  // Device 2 is new, so the later element for device 5 is configured with initial true (the pair's
  // second value).
  apply(devices("<Device Number=\"2\" ipAddress=\"a\"/><Device Number=\"5\" Tag=\"after\"/>"));
  ASSERT_EQ(five->configures.size(), 1u);
  EXPECT_TRUE(five->configures[0].second);

  // No device is created by this document, so device 5 is configured with initial false.
  apply(devices("<Device Number=\"5\" Tag=\"alone\"/>"));
  ASSERT_EQ(five->configures.size(), 2u);
  EXPECT_FALSE(five->configures[1].second);
}

TEST_F(Configuration, UnchangedDevicesDoNotRewrite) {
  existing(5)->configureResult = false;
  // An existing device that reports no change, and no device created or removed, so nothing is
  // saved.
  apply(devices("<Device Number=\"5\"/>"));
  EXPECT_EQ(rewrites(), 0u);
}

TEST_F(Configuration, GlobalsSetSecondsPerConnectAndNotifyNtpChangesOnce) {
  fakeDevice* one = existing(1);
  const std::string globals =
      "<Halden Delta=\"0\"><Servers><Server><Globals IPCameraNTPAddress=\"10.1.1.1\" SecondsPerConnect=\"10\"/>"
      "</Server></Servers></Halden>";
  apply(globals);
  // The same NTP address applied twice notifies the device only once, on the first apply.
  apply(globals);
  EXPECT_EQ(one->ntpChanges, 1);
  EXPECT_EQ(manager.settings().ntpAddress, "10.1.1.1");
  EXPECT_EQ(manager.settings().secondsPerConnect, 10u);
  EXPECT_EQ(rewrites(), 0u);  // not a change that is saved by itself
  // A delta document never touches the globals.
  apply("<Halden Delta=\"1\"><Servers><Server><Globals IPCameraNTPAddress=\"x\" SecondsPerConnect=\"20\"/>"
        "</Server></Servers></Halden>");
  EXPECT_EQ(manager.settings().ntpAddress, "10.1.1.1");
  EXPECT_EQ(manager.settings().secondsPerConnect, 10u);
}

TEST_F(Configuration, SecondsPerConnectOfDevicesOnlyWhenInitial) {
  // A delta document ignores SecondsPerConnect on Devices, so the default of 300 stays.
  apply("<Halden Delta=\"1\"><Devices ID=\"8257536\" SecondsPerConnect=\"7\"/></Halden>");
  EXPECT_EQ(manager.settings().secondsPerConnect, 300u);
  apply("<Halden Delta=\"0\"><Devices ID=\"8257536\" SecondsPerConnect=\"7\"/></Halden>", true);
  EXPECT_EQ(manager.settings().secondsPerConnect, 7u);  // the settings file counts as delta whatever it says
}

TEST_F(Configuration, ParseErrorsAreLoggedAndChangeNothing) {
  apply("<Halden Delta=\"1\"><Devices");
  std::string deep;
  // 150 nested elements, more than the parser's maximum depth, so parsing fails with the message
  // checked below.
  for (int i = 0; i < 150; ++i) deep += "<a>";
  apply(deep);
  std::vector<std::string> lines = recorder::get().logLines();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 only matches at the start, so this checks that the line begins with the
  // prefix.
  EXPECT_EQ(lines[0].rfind("config xml document error ", 0), 0u);
  EXPECT_EQ(lines[1],
            "config xml document error Elements nested too deeply (exceeds the configured maximum parse depth).");
  EXPECT_TRUE(occupied().empty());
}

TEST_F(Configuration, AnalyticsElementsReachExistingDevicesOnly) {
  existing(1);
  // Device 2 is named but not installed; Analytics elements do not create it.
  apply("<Halden Delta=\"1\"><Analytics ID=\"8257536\"><Device Number=\"1\"/><Device Number=\"2\"/></Analytics>"
        "</Halden>");
  EXPECT_EQ(rewrites(), 0u);  // the camera devices report no analytics change
  EXPECT_EQ(manager.deviceAt(2), nullptr);
}

}  // namespace
