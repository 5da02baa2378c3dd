// varnholt-host's --camera option: each camera's name reaches the plug-in in
// the configuration document, so that its log lines tell cameras apart.
#include "host_options.h"
#include "camera_condition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The program name goes in front because parseOptions receives an argv in the usual form. `args`
// is a copy, so the char pointers taken from it stay valid through the call.
std::string parse(std::vector<std::string> args, host::options& result) {
  args.insert(args.begin(), "varnholt-host");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  return host::parseOptions(static_cast<int>(argv.size()), argv.data(), result);
}

std::string parseOne(const std::string& camera, host::options& result) { return parse({"--camera", camera}, result); }

TEST(HostOptions, CameraNamesDefaultToTheNumberAndMayBeGiven) {
  struct row {
    const char* option;
    uint32_t number;
    const char* name;
    const char* address;
    uint16_t port;
  };
  // A name after the comma replaces the default "camera N", and the port is 80 unless one is
  // given. The second row shows that an extra '=' after the user name moves neither the name nor
  // the address.
  const row rows[] = {
      {"7=ADMIN:5813@127.0.0.1:8080", 7, "camera 7", "127.0.0.1", 8080},
      {"256,Gate east=ADMIN:pa=ss@cam.example", 256, "Gate east", "cam.example", 80},
      {"3,a<b & \"c\"=u:p@10.0.0.3", 3, "a<b & \"c\"", "10.0.0.3", 80},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.option);
    host::options result;
    ASSERT_EQ(parseOne(r.option, result), "");
    ASSERT_EQ(result.cameras.size(), 1u);
    EXPECT_EQ(result.cameras[0].number, r.number);
    EXPECT_EQ(result.cameras[0].name, r.name);
    EXPECT_EQ(result.cameras[0].address, r.address);
    EXPECT_EQ(result.cameras[0].port, r.port);
  }
}

TEST(HostOptions, BadCameraOptionsAreRefused) {
  // Refused: camera numbers outside 1..256 (256 itself is accepted above), a number that is not a
  // number, an empty name, an empty host, port 0, a missing password, IPv6 addresses, a URL and a
  // host with a space.
  for (const char* option : {"0=u:p@h", "257=u:p@h", "x,name=u:p@h", "4,=u:p@h", "4=u:p@", "4=u:p@h:0",
                             // No password; forms the plug-in cannot connect to.
                             "4=ADMIN@h", "4=u:p@[::1]", "4=u:p@[::1]:80", "4=u:p@fe80::1", "4=u:p@http://h/",
                             "4=u:p@a b"}) {
    host::options result;
    EXPECT_NE(parseOne(option, result), "") << option;
  }
}

TEST(HostOptions, ConfigurationNamesEveryCameraInItsVideoInput) {
  host::options result;
  ASSERT_EQ(parse({"--camera", "1=ADMIN:5813@127.0.0.1:81", "--camera", "2,Dock <north>=ADMIN:5813@127.0.0.1:82"},
                  result),
            "");
  // The ID is the given type word in decimal: 0x420000 is 4325376 and 0x430000 is 4390912. Camera
  // names are XML-escaped, so "<north>" becomes "&lt;north&gt;".
  std::string document = host::cameraConfiguration(result.cameras, 0x420000);
  EXPECT_EQ(document.rfind("<?xml ?><Halden Delta=\"1\"><Devices ID=\"4325376\"><Device Number=\"1\" ", 0), 0u)
      << document;
  EXPECT_EQ(host::cameraConfiguration(result.cameras, 0x430000)
                .rfind("<?xml ?><Halden Delta=\"1\"><Devices ID=\"4390912\">", 0),
            0u)
      << "the ID is the type word given (Load's)";
  EXPECT_NE(document.find("<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"81\" username=\"ADMIN\" "
                          "password=\"5813\"><Video><Input Number=\"0\" Name=\"camera 1\" /></Video></Device>"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("<Input Number=\"0\" Name=\"Dock &lt;north&gt;\" />"), std::string::npos) << document;
}

TEST(HostOptions, TimedCommandErrorsAskForTheFormsOfTheHelp) {
  struct row {
    const char* option;
    const char* value;
    const char* problem;
  } rows[] = {
      {"--relay", "x", "--relay wants AT:N[:HOLD], got 'x'"},
      {"--record", "5", "--record wants AT:N[:HOLD], got '5'"},
      {"--autofocus", "5", "--autofocus wants AT:N, got '5'"},
      {"--write", "5", "--write wants AT:FILE, got '5'"},
  };
  for (const row& r : rows) {
    host::options result;
    EXPECT_EQ(parse({"--camera", "1=ADMIN:5813@127.0.0.1", r.option, r.value}, result), r.problem);
    // The form named in the error is the one --help gives.
    const std::string form = std::string(r.problem).substr(std::strlen(r.option) + 7);
    EXPECT_NE(std::string(host::usageText).find(std::string(r.option) + " " + form.substr(0, form.find(','))),
              std::string::npos)
        << r.option;
  }
}

TEST(HostOptions, ControlNamesAddThePortUnlessEighty) {
  // The port is left off only when it is 80. A settings-file Device with no Port comes out the
  // same way, as the second camera below shows.
  EXPECT_EQ(host::controlName("192.0.2.7", 80), "192.0.2.7");
  EXPECT_EQ(host::controlName("192.0.2.7", 8080), "192.0.2.7:8080");
  // A settings file's Port reaches the name, so its lines find the camera.
  std::vector<host::cameraOption> cameras = host::camerasOfDocument(
      "<Halden><Devices ID=\"4325376\"><Device Number=\"2\" ipAddress=\"10.0.0.2\" Port=\"8081\"/>"
      "<Device Number=\"3\" ipAddress=\"10.0.0.2\"/></Devices></Halden>");
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(host::controlName(cameras[0].address, cameras[0].port), "10.0.0.2:8081");
  EXPECT_EQ(host::controlName(cameras[1].address, cameras[1].port), "10.0.0.2");
}

TEST(HostOptions, EmptyPasswordIsGivenWithTheColon) {
  host::options result;
  // "ADMIN:@" gives an empty password and is accepted, while "ADMIN@h" with no colon was refused
  // in the bad-options test.
  ASSERT_EQ(parseOne("4=ADMIN:@cam-4.example", result), "");
  EXPECT_EQ(result.cameras[0].password, "");
  EXPECT_EQ(result.cameras[0].address, "cam-4.example");
}

// Commands must address a configured camera: from --camera, or from the
// configuration document or settings file.
TEST(HostOptions, CommandsForUnconfiguredCamerasAreRefused) {
  host::options result;
  ASSERT_EQ(parse({"--camera", "1=u:p@h", "--relay", "0.5:9", "--autofocus", "1:1", "--write", "2:/dev/null"},
                  result),
            "");
  // --relay "0.5:9" asks for camera 9 but only camera 1 is configured, so that command is
  // reported. Once it is removed, autofocus on camera 1 and the write, which names no camera,
  // pass.
  EXPECT_EQ(host::checkCommands(result.commands, result.cameras), "relay camera 9: camera 9 is not configured");
  result.commands.erase(result.commands.begin());
  EXPECT_EQ(host::checkCommands(result.commands, result.cameras), "");

  std::vector<host::cameraOption> cameras = host::camerasOfDocument(
      "<Halden Delta=\"1\"><Devices ID=\"4325376\"><Device Number=\"9\" ipAddress=\"10.0.0.9\">"
      "<Video><Input Number=\"0\" Name=\"Dock\" /></Video></Device><Device Number=\"300\" />"
      "<Device Number=\"4\" /></Devices></Halden>");
  // Device 300 lies outside 1..256 and is dropped. Device 4 has no Video input name, so it is kept
  // as the second camera.
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].number, 9u);
  EXPECT_EQ(cameras[0].name, "Dock");
  EXPECT_EQ(cameras[0].address, "10.0.0.9");
  EXPECT_EQ(cameras[1].name, "Camera") << "the plug-in's name for a camera without one";
  // `result` is reset inline; with only --config given there is no --camera, and camera 9 from the
  // document makes the relay command acceptable.
  ASSERT_EQ(parse({"--config", "x.xml", "--relay", "0.5:9"}, result = host::options()), "");
  EXPECT_EQ(host::checkCommands(result.commands, cameras), "");
  // A document that does not parse gives no cameras at all, not a partial list.
  EXPECT_TRUE(host::camerasOfDocument("<Halden><unclosed>").empty());
}

TEST(HostOptions, VersionNeedsNoCamera) {
  host::options result;
  EXPECT_EQ(parse({"--version"}, result), "");
  EXPECT_TRUE(result.version);
  EXPECT_STRNE(host::versionText, "");
}

// The documents the timed commands send: relay and record holds end at the
// sending moment plus the hold rounded to whole seconds (2 by default).
TEST(HostOptions, TimedCommandsSendTheirDocuments) {
  host::options result;
  ASSERT_EQ(parse({"--camera", "3=u:p@h", "--relay", "1:3", "--record", "2:3:10.5", "--autofocus", "3:3",
                   "--write", "4:/dev/null"},
                  result),
            "");
  ASSERT_EQ(result.commands.size(), 4u);
  const long long now = 1582977600;
  // The relay "1:3" has no hold, so the default of 2 seconds gives Time = 1582977600 + 2 =
  // 1582977602. The record hold of 10.5 rounds to 11, giving 1582977611.
  EXPECT_EQ(host::commandDocument(result.commands[0], now, 0x420000),
            "<Halden><Devices ID=\"4325376\"><Device Number=\"3\"><Trigger><Output Number=\"0\" Time=\"1582977602\" "
            "Milliseconds=\"0\" Action=\"1\" Alarm=\"0\" /></Trigger></Device></Devices></Halden>");
  EXPECT_TRUE(result.commands[0].relay());
  EXPECT_EQ(host::commandDocument(result.commands[1], now, 0x420000),
            "<Halden><Devices ID=\"4325376\"><Device Number=\"3\"><Video><Input Number=\"0\" Context=\"0\" "
            "Time=\"1582977611\" Milliseconds=\"0\" Action=\"1\" Record=\"0\" /></Video></Device></Devices></Halden>");
  EXPECT_FALSE(result.commands[1].relay());
  EXPECT_EQ(host::commandDocument(result.commands[2], now, 0x430000),
            "<Halden><Devices ID=\"4390912\"><Device Number=\"3\"><Video><Input Number=\"0\"><Focus/></Input></Video>"
            "</Device></Devices></Halden>");
  // A write sends the named file's text unchanged; /dev/null is empty, so the document is empty.
  EXPECT_EQ(host::commandDocument(result.commands[3], now, 0x420000), "") << "the file's text as it stands";
}

}  // namespace
