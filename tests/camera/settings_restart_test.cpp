// The settings file across a restart of the plug-in: what the host stored
// comes back from Varnholt.xml as the same bytes, and the cameras are asked
// with the credentials the host sent.
#include <gtest/gtest.h>

#include <string>

#include "camera/pixelpro_device.h"
#include "hostdoc/plugin_instance.h"
#include "hostdoc/settings_file.h"
#include "manager/ip_manager.h"
#include "manager/msg.h"
#include "testhost/recording_host.h"
#include "testhost/temp_dir.h"
#include "testhost/test_descriptor.h"

namespace {

using testhost::readFile;
using testhost::recorder;
using testhost::writeFile;

class SettingsRestart : public testing::Test {
 protected:
  // Each test's managers start from the defaults of a new process: the
  // plug-in-wide settings live in the manager.
  SettingsRestart() { testhost::attachRecorder(); }

  static void configure(ipManager& manager, const std::string& text) {
    Msg msg(msgConfiguration, text.data(), static_cast<uint32_t>(text.size()), 0);
    manager.handleMessage(msg);
  }

  // The Authorization line of device `number`'s first request.
  static std::string authorization(ipManager& manager, uint32_t number) {
    auto* device = dynamic_cast<pixelproDevice*>(manager.deviceAt(number));
    if (device == nullptr || device->control().requests().empty()) return "no device or no request";
    const std::string& request = device->control().requests().front();
    const size_t start = request.find("Authorization: ");
    return start == std::string::npos ? request : request.substr(start, request.find("\r\n", start) - start);
  }

  testhost::tempDirectory directory;
};

std::string withDevices(const std::string& declaration, const std::string& device2) {
  return declaration +
         "<Halden Delta=\"1\"><Devices ID=\"4325376\">"
         "<Device Number=\"1\" ipAddress=\"192.0.2.1\" username=\"ADMIN\" password=\"5813\"/>" +
         device2 + "<Device Number=\"3\" ipAddress=\"192.0.2.3\" username=\"ADMIN\" password=\"5813\"/>"
                   "</Devices></Halden>";
}

// Texts from a Windows host in its own code page, and UTF-8 texts, declared
// or not: a byte from 0x80 up once made the file unreadable at the next
// Open, and every camera was lost.
TEST_F(SettingsRestart, EveryStoredByteComesBackAndGoesToTheCamera) {
  const std::string latin1 =
      "<Device Number=\"2\" ipAddress=\"192.0.2.2\" username=\"\xe9\" password=\"\xc3\">"
      "<Video><Input Name=\"zwei\xf0\"><OSD Text=\"\xe4\xf6\"/></Input></Video>"
      "<Trigger><Input Number=\"0\" Name=\"T\xfcr\"/><Output Number=\"0\" Name=\"\xc3\"/></Trigger></Device>";
  const struct {
    const char* name;
    std::string document;
    const char* authorization;
  } rows[] = {
      {"no declaration", withDevices("", latin1), "Authorization: Basic 6TrD"},
      {"single-byte declaration", withDevices("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", latin1),
       "Authorization: Basic 6TrD"},
      {"UTF-8 with references",
       withDevices("<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                   "<Device Number=\"2\" ipAddress=\"192.0.2.2\" username=\"J&#xFC;rgen\" "
                   "password=\"p\xc3\xa4ss&#8364;\"><Video><Input Name=\"\xc3\xa9\"/></Video></Device>"),
       "Authorization: Basic SsO8cmdlbjpww6Rzc+KCrA=="},
      {"empty declaration, UTF-8", withDevices("<?xml ?>", "<Device Number=\"2\" ipAddress=\"192.0.2.2\" "
                                                            "username=\"\xc3\xa9\" password=\"\xe2\x82\xac\"/>"),
       "Authorization: Basic w6k64oKs"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string saved;
    {
      ipManager manager;
      manager.open();
      configure(manager, row.document);
      ASSERT_NE(manager.deviceAt(2), nullptr);
      EXPECT_EQ(authorization(manager, 2), row.authorization);
      saved = readFile("Varnholt.xml");
    }
    recorder::get().clear();
    ipManager manager;
    manager.open();
    for (uint32_t number : {1u, 2u, 3u}) EXPECT_NE(manager.deviceAt(number), nullptr) << number;
    EXPECT_EQ(authorization(manager, 2), row.authorization);
    EXPECT_EQ(readFile("Varnholt.xml"), saved);
    EXPECT_TRUE(recorder::get().logLines().empty());
  }
}

// The field is unsigned: the host's -1 is stored as 4294967295, which must
// read back as itself, as must every other value the field can hold.
TEST_F(SettingsRestart, SecondsPerConnectSurvivesARestart) {
  const struct {
    const char* sent;
    uint32_t stored;
  } rows[] = {{"-1", 4294967295u}, {"0", 0}, {"2147483647", 2147483647u}, {"2147483648", 2147483648u},
              {"4294967295", 4294967295u}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sent);
    {
      ipManager manager;
      configure(manager, std::string("<Halden Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"") + row.sent +
                             "\"/></Server></Servers></Halden>");
      EXPECT_EQ(manager.settings().secondsPerConnect, row.stored);
      rewriteSettings(manager);
    }
    ipManager manager;
    manager.open();
    EXPECT_EQ(manager.settings().secondsPerConnect, row.stored);
    EXPECT_NE(readFile("Varnholt.xml").find("SecondsPerConnect=\"" + std::to_string(row.stored) + "\""),
              std::string::npos);
  }
  // Beyond the field, and below the host's signed range: not a value.
  for (const char* refused : {"4294967296", "-2147483649"}) {
    ipManager manager;
    configure(manager, std::string("<Halden Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"") + refused +
                           "\"/></Server></Servers></Halden>");
    EXPECT_EQ(manager.settings().secondsPerConnect, 300u) << refused;
  }
}

// A file that cannot be read says so in the log, and the backup's cameras
// are kept; files that name their encoding or carry a byte-order mark read.
TEST_F(SettingsRestart, UnreadableFileLeavesALineAndTheBackupsCameras) {
  const std::string good = withDevices("", "<Device Number=\"2\" ipAddress=\"192.0.2.2\" username=\"\xe9\"/>");
  {
    ipManager manager;
    configure(manager, good);
    rewriteSettings(manager);
  }
  const std::string file = readFile("Varnholt.xml");
  const size_t cut = file.find('\xe9');
  ASSERT_NE(cut, std::string::npos);
  const std::string utf8 = file.substr(0, cut) + "\xc3\xa9" + file.substr(cut + 1);
  const struct {
    const char* name;
    std::string text;
    bool logged;
  } rows[] = {
      {"cut after a lead byte", file.substr(0, cut) + "\xc3", true},
      {"unknown encoding named", "<?xml encoding=\"x-unknown\"?>" + file.substr(file.find('\n')), false},
      {"byte-order mark before UTF-8", "\xef\xbb\xbf" + utf8, false},
      // A mark that says UTF-8 before single-byte text: no reading fits.
      {"byte-order mark before a single byte", "\xef\xbb\xbf" + file, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile("Varnholt.xml", row.text);
    writeFile("Varnholt.xml.bak", file);
    recorder::get().clear();
    ipManager manager;
    manager.open();
    for (uint32_t number : {1u, 2u, 3u}) EXPECT_NE(manager.deviceAt(number), nullptr) << number;
    const std::vector<std::string> lines = recorder::get().logLines();
    if (row.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind("settings file Varnholt.xml could not be read: ", 0), 0u) << lines[0];
      EXPECT_EQ(recorder::get().ofKind(64).at(0).level(), 0u);
    } else {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
  }
}

}  // namespace
