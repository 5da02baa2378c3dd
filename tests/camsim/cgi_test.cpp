// The CGI control endpoint, spoken to with the plug-in's exact request text.
#include "fleet_fixture.h"
#include "wire_client.h"

#include <set>

namespace camsim_test {
namespace {

const char kOkHead[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nreturn_code=0\r\n";

class CgiTest : public ::testing::Test {
 protected:
  // Lenient: these tests also try partial sections, unknown commands and
  // other forms that a strict camera refuses before answering (strict_test.cpp).
  void SetUp() override {
    camsim::FleetOptions options = fleetOptions(2);
    options.lenient = true;
    fleet = startFleet(options);
  }

  std::string ask(const std::string& command, int camera = 0) {
    bool closed = false;
    std::string reply = exchangeUntilClose(fleet->httpPort(camera),
                                           cgiRequestText(command, goodCredentials()), &closed);
    EXPECT_TRUE(closed) << "the camera must close the connection after its reply to " << command;
    return reply;
  }

  std::unique_ptr<camsim::Fleet> fleet;
};

TEST_F(CgiTest, EverySectionTheClientQueriesHasItsKeys) {
  struct Row {
    const char* section;
    std::vector<const char*> keys;
  };
  const Row rows[] = {
      {"video.install", {"install_mode", "capture_mode", "ff_mode"}},
      {"video.camera", {"img_bright", "img_contrast", "img_color", "img_hue", "img_sharp"}},
      {"video.codec", {"codec0", "resolution0", "fps0", "bitavr0", "codec1", "resolution1", "fps1", "mirror_mode"}},
      {"video.af.capability", {"mfz"}},
      {"audio.setup", {"audioon"}},
      {"event.alarm_port", {"in_enable", "in_type", "out_oper"}},
      {"event.motion", {"sensitivity0", "sensitivity1", "sensitivity2", "sensitivity3", "area0", "area1", "area2", "area3"}},
      {"network.service", {"rtspport"}},
      {"network.upnp", {}},
      {"system.info", {"brand", "hwver", "macaddr", "swver"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.section);
    std::string reply = ask(std::string("get_setup.") + row.section);
    ASSERT_EQ(reply.rfind(kOkHead, 0), 0u) << reply;
    auto pairs = replyPairs(reply);
    EXPECT_GT(pairs.size(), 1u);
    for (const char* key : row.keys) EXPECT_NE(replyValue(reply, key), "<absent>") << key;
  }
}

TEST_F(CgiTest, DefaultsAreTheOnesTheClientCorrectsAndThisCamerasOwn) {
  EXPECT_NE(replyValue(ask("get_setup.video.install"), "install_mode"), "off");
  EXPECT_EQ(replyValue(ask("get_setup.event.alarm_port"), "in_enable"), "no");
  EXPECT_EQ(replyValue(ask("get_setup.audio.setup"), "audioon"), "yes");
  EXPECT_EQ(replyValue(ask("get_setup.system.info"), "hwver"), "ZN-C2M");
  EXPECT_EQ(replyValue(ask("get_setup.video.codec"), "resolution0"), "320x240");
  std::string area = replyValue(ask("get_setup.event.motion"), "area0");
  EXPECT_EQ(area.size(), 144u);
  EXPECT_EQ(area.find_first_not_of("01"), std::string::npos);

  // Each camera names its own RTSP port and MAC address.
  std::set<std::string> macs;
  for (int cam = 0; cam < 2; ++cam) {
    EXPECT_EQ(replyValue(ask("get_setup.network.service", cam), "rtspport"),
              std::to_string(fleet->rtspPort(cam)));
    macs.insert(replyValue(ask("get_setup.system.info", cam), "macaddr"));
  }
  EXPECT_EQ(macs.size(), 2u);
}

// The camera's CGI server decodes the query as an HTML form: '+' is a
// space, %XX a byte, and a '#' ends the request target with what follows.
TEST_F(CgiTest, QueryValuesAreStoredDecoded) {
  ask("set_setup.event.alarm_port&in_enable=yes&in_label=Door%20%232%2B+%c3%A0%4&in_type=nc");
  EXPECT_EQ(fleet->setupValue(0, "event.alarm_port", "in_label"), "Door #2+ \xc3\xa0%4");
  ask("set_setup.event.alarm_port&in_enable=yes&in_label=Door #2&in_type=no&out_oper=useron");
  EXPECT_EQ(fleet->setupValue(0, "event.alarm_port", "in_label"), "Door ");
  EXPECT_EQ(fleet->setupValue(0, "event.alarm_port", "in_type"), "nc") << "the rest of the command is lost";
}

TEST_F(CgiTest, SetSetupIsAppliedAndReadBack) {
  // The answer restates the section as the camera now holds it.
  EXPECT_EQ(ask("set_setup.video.install&capture_mode=0&ff_mode=50&install_mode=off"),
            std::string(kOkHead) + "capture_mode=0\r\nff_mode=50\r\ninstall_mode=off\r\n");
  EXPECT_EQ(replyValue(ask("get_setup.video.install"), "install_mode"), "off");

  // The codec section is written under the name video.ctl.codec.
  EXPECT_EQ(replyValue(ask("set_setup.video.ctl.codec&fps0=12&resolution0=1280x720"), "fps0"), "12");
  std::string codec = ask("get_setup.video.codec");
  EXPECT_EQ(replyValue(codec, "fps0"), "12");
  EXPECT_EQ(replyValue(codec, "resolution0"), "1280x720");
  EXPECT_EQ(fleet->setupValue(0, "video.codec", "fps0"), "12");
  EXPECT_EQ(fleet->setupValue(1, "video.codec", "fps0"), "25") << "other cameras are untouched";

  EXPECT_EQ(replyValue(ask("set_setup.event.alarm_port&in_enable=yes&in_type=no&out_oper=useron"), "out_oper"),
            "useron");
  EXPECT_EQ(replyValue(ask("set_setup.event.alarm_port&in_enable=yes&in_type=no&out_oper=useroff"), "out_oper"),
            "useroff");
  EXPECT_EQ(ask("set_setup.video.af&af_cmd=oneshot"), kOkHead);

  camsim::CameraCounters c = fleet->counters(0);
  EXPECT_EQ(c.outOper, (std::vector<std::string>{"useron", "useroff"}));
  EXPECT_EQ(c.autofocus, 1u);
  EXPECT_EQ(c.cgiRequests, 7u);

  // Requests are recorded byte for byte, in order.
  std::vector<std::string> log = fleet->cgiRequests(0);
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0], cgiRequestText("set_setup.video.install&capture_mode=0&ff_mode=50&install_mode=off",
                                   goodCredentials()));
  EXPECT_EQ(log[6], cgiRequestText("set_setup.video.af&af_cmd=oneshot", goodCredentials()));
}

TEST_F(CgiTest, RefusedCredentialsGet401WithoutBody) {
  const std::string requests[] = {
      cgiRequestText("get_setup.video.install", camsim::base64Encode(std::string("ADMIN:wrong"))),
      cgiRequestText("get_setup.video.install", "not base64"),
      "GET http://127.0.0.1/cgi-bin/action.fcgi?gnz_api=get_setup.video.install HTTP/1.0\r\n\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    bool closed = false;
    std::string reply = exchangeUntilClose(fleet->httpPort(0), request, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(reply.rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0u) << reply;
    size_t blank = reply.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(blank + 4, reply.size()) << "no body after the header";
  }
  EXPECT_EQ(fleet->counters(0).outOper.size(), 0u);
}

TEST_F(CgiTest, UnknownCommandsAnswerNonZeroReturnCode) {
  for (const char* command : {"reboot", "get_setup.no.such.section", "set_setup.no.such&a=b"}) {
    std::string reply = ask(command);
    EXPECT_EQ(replyValue(reply, "return_code"), "1f") << command;
    EXPECT_EQ(replyValue(reply, "return_message"), "unknown") << command;
  }
  EXPECT_EQ(fleet->setup(0).count("no.such"), 0u);
}

}  // namespace
}  // namespace camsim_test
