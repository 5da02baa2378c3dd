// The camera control channel end to end: the built plug-in, loaded like a
// host loads it, configured for one simulated camera on 127.0.0.1, reads the
// camera's setup, corrects it, and reports what it learnt in its settings.
#include <gtest/gtest.h>

#ifdef VARNHOLT_HAVE_CAMSIM

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "boundary/plugin_library.h"
#include "camsim/fleet.h"
#include "testhost/polling.h"
#include "testhost/recording_host.h"
#include "testhost/temp_dir.h"

namespace {

using testhost::pluginLibrary;
using testhost::eventually;
using testhost::recorder;

std::string commandOf(const std::string& request) {
  const std::string marker = "gnz_api=";
  size_t begin = request.find(marker);
  size_t end = request.find(" HTTP/1.0\r\n");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return std::string();
  begin += marker.size();
  return request.substr(begin, end - begin);
}

// The set_setup command that restates `section` of the camera's setup.
std::string restated(const camsim::Setup& setup, const std::string& section) {
  std::string command = "set_setup." + section;
  for (const auto& entry : setup.at(section)) command += "&" + entry.first + "=" + entry.second;
  return command;
}

std::string lastSettingsDocument() {
  std::vector<testhost::record> documents = recorder::get().ofKind(256);
  return documents.empty() ? std::string() : documents.back().text();
}

class CameraControl : public testing::Test {
 protected:
  void SetUp() override {
    recorder::get().clear();
    recorder::get().setAnswer(0, 0);
  }
  void TearDown() override { library.unloadPlugin(); }

  pluginLibrary& library = pluginLibrary::get();
  testhost::tempDirectory directory;
};

TEST_F(CameraControl, ReadsTheCameraSetupCorrectsItAndSavesTheIdentity) {
  camsim::FleetOptions options;
  options.cameras = 1;
  options.clipPath = VARNHOLT_TESTDATA_DIR "/clip-320x240-25fps.h264";
  options.username = "ADMIN";
  options.password = "5813";
  camsim::Fleet fleet(options);
  ASSERT_TRUE(fleet.start()) << fleet.lastError();

  ASSERT_EQ(library.loadWith(&recorder::callback), 0);
  ASSERT_EQ(library.openPlugin(), 0);
  // The buffers are handed over by address: they live until the plug-in is closed.
  const std::string globals =
      R"(<Halden Delta="0"><Servers><Server><Globals SecondsPerConnect="1"/></Server></Servers></Halden>)";
  const std::string devices = "<Halden Delta=\"1\"><Devices ID=\"4325376\"><Device Number=\"1\" "
                              "ipAddress=\"127.0.0.1\" Port=\"" +
                              std::to_string(fleet.httpPort(0)) +
                              "\" username=\"ADMIN\" password=\"5813\"/></Devices></Halden>";
  // SecondsPerConnect belongs to the library, which stays loaded for the next
  // tests: the value that Open reported is restored before Read stops.
  const std::string opened = lastSettingsDocument();
  size_t at = opened.find("SecondsPerConnect=\"");
  ASSERT_NE(at, std::string::npos);
  const std::string restore = "<Halden Delta=\"0\"><Servers><Server><Globals " +
                              opened.substr(at, opened.find('"', at + 19) + 1 - at) +
                              "/></Server></Servers></Halden>";
  testhost::readThread reader(library);
  ASSERT_EQ(library.sendConfiguration(globals), 0);
  ASSERT_EQ(library.sendConfiguration(devices), 0);

  const std::string hwver = fleet.setupValue(0, "system.info", "hwver");
  const std::string macaddr = fleet.setupValue(0, "system.info", "macaddr");
  ASSERT_FALSE(hwver.empty());
  ASSERT_FALSE(macaddr.empty());
  const std::string identity = "Name=\"" + hwver + "\" Serial=\"" + macaddr + "\"";
  bool learnt = eventually(
      [&] { return fleet.cgiRequests(0).size() >= 12 && lastSettingsDocument().find(identity) != std::string::npos; },
      20000);
  ASSERT_EQ(library.sendConfiguration(restore), 0);
  EXPECT_TRUE(recorder::get().waitFor(
      [&](const testhost::record& r) {
        return r.kind() == 512 && r.address() == reinterpret_cast<uintptr_t>(restore.data());
      },
      5000));
  EXPECT_EQ(reader.stop(), 0);
  ASSERT_TRUE(learnt) << "requests: " << fleet.cgiRequests(0).size() << ", settings: " << lastSettingsDocument();

  std::vector<std::string> commands;
  for (const std::string& request : fleet.cgiRequests(0)) commands.push_back(commandOf(request));
  ASSERT_GE(commands.size(), 12u);
  const std::vector<std::string> queries = {
      "get_setup.video.install",   "get_setup.video.camera",    "get_setup.video.codec",
      "get_setup.video.af.capability", "get_setup.audio.setup", "get_setup.event.alarm_port",
      "get_setup.event.motion",    "get_setup.network.service", "get_setup.network.upnp",
      "get_setup.system.info"};
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 10), queries);

  // The two corrections restate their sections, now as the camera holds them.
  camsim::Setup setup = fleet.setup(0);
  EXPECT_EQ(setup["video.install"]["install_mode"], "off");
  EXPECT_EQ(setup["event.alarm_port"]["in_enable"], "yes");
  EXPECT_EQ(commands[10], restated(setup, "video.install"));
  EXPECT_EQ(commands[11], restated(setup, "event.alarm_port"));
  EXPECT_EQ(fleet.cgiRequests(0)[0].substr(0, 11), "GET http://");

  // The settings file holds the same identity.
  EXPECT_NE(testhost::readFile("Varnholt.xml").find(identity), std::string::npos);
}

// A value that the camera reported and the plug-in restates reaches the
// camera's decoding CGI server as the same bytes, whatever they are (a reply
// value ends at '=', so a camera reports none).
TEST_F(CameraControl, RestatedCameraValuesComeBackByteForByte) {
  const std::string label = "Door #2 50%41 a+b&d \xc3\xa0\"<>[\\]^`{|}";
  camsim::FleetOptions options;
  options.cameras = 1;
  options.clipPath = VARNHOLT_TESTDATA_DIR "/clip-320x240-25fps.h264";
  options.username = "ADMIN";
  options.password = "5813";
  options.setupOverrides["event.alarm_port"]["in_label"] = label;
  camsim::Fleet fleet(options);
  ASSERT_TRUE(fleet.start()) << fleet.lastError();

  ASSERT_EQ(library.loadWith(&recorder::callback), 0);
  ASSERT_EQ(library.openPlugin(), 0);
  const std::string opened = lastSettingsDocument();
  size_t at = opened.find("SecondsPerConnect=\"");
  ASSERT_NE(at, std::string::npos);
  const std::string restore = "<Halden Delta=\"0\"><Servers><Server><Globals " +
                              opened.substr(at, opened.find('"', at + 19) + 1 - at) +
                              "/></Server></Servers></Halden>";
  const std::string globals =
      R"(<Halden Delta="0"><Servers><Server><Globals SecondsPerConnect="1"/></Server></Servers></Halden>)";
  const std::string devices = "<Halden Delta=\"1\"><Devices ID=\"4325376\"><Device Number=\"1\" "
                              "ipAddress=\"127.0.0.1\" Port=\"" +
                              std::to_string(fleet.httpPort(0)) +
                              "\" username=\"ADMIN\" password=\"5813\"/></Devices></Halden>";
  testhost::readThread reader(library);
  ASSERT_EQ(library.sendConfiguration(globals), 0);
  ASSERT_EQ(library.sendConfiguration(devices), 0);
  // The alarm port's correction (in_enable=yes) restates the whole section.
  bool restated = eventually([&] { return fleet.setupValue(0, "event.alarm_port", "in_enable") == "yes"; }, 20000);
  ASSERT_EQ(library.sendConfiguration(restore), 0);
  EXPECT_TRUE(recorder::get().waitFor(
      [&](const testhost::record& r) {
        return r.kind() == 512 && r.address() == reinterpret_cast<uintptr_t>(restore.data());
      },
      5000));
  EXPECT_EQ(reader.stop(), 0);
  ASSERT_TRUE(restated);
  EXPECT_EQ(fleet.setupValue(0, "event.alarm_port", "in_label"), label);
  EXPECT_EQ(fleet.setupValue(0, "event.alarm_port", "in_type"), "no") << "the keys after the label arrived";
}

}  // namespace

#endif  // VARNHOLT_HAVE_CAMSIM
