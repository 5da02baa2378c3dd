// configure, the model table and writeDevice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tinyxml.h>

#include "camera/camera_models.h"
#include "camera/device_fixture.h"
#include "camera/pixelpro_device.h"

namespace {

using cameratest::configureWith;
using cameratest::feedReply;
using cameratest::printed;
using cameratest::queuedCommands;

// The status line and blank line of a reply; raw key=value lines appended to it make a complete
// reply for feedReply.
const std::string head = "HTTP/1.0 200 OK\r\n\r\n";

// Each test gets a fresh device numbered 3, which writeDevice reports as Number="3", on top of the
// recorder reset and the SecondsPerConnect of 10 that deviceTest sets up.
class DeviceSetup : public cameratest::deviceTest {
 protected:
  pixelproDevice device{3};
};

// --- configure ---

TEST_F(DeviceSetup, NewDeviceOpensNoControlConnection) {
  // Three passes with a minute of driven time after each. A device that was never configured opens
  // no socket, records no connect attempt and queues nothing.
  for (int i = 0; i < 3; ++i) {
    cameratest::runPass(device);
    clock.advanceMs(60000);
  }
  EXPECT_EQ(device.control().socket(), platform::INVALID_SOCKET);
  EXPECT_EQ(device.control().lastConnectAttempt(), 0u);
  EXPECT_TRUE(device.control().requests().empty());
}

TEST_F(DeviceSetup, ConnectionAttributesAreTakenOverAndRestartTheQueries) {
  // A configuration that is not initial and sets every connection attribute returns true, takes
  // each value over and queues exactly the ten setup queries in order.
  EXPECT_TRUE(configureWith(device,
                            R"(<Device Number="3" Enabled="1" ipAddress="10.0.0.5" Port="8080" username="u" password="p"/>)",
                            false));
  EXPECT_TRUE(device.enabled());
  EXPECT_EQ(device.host(), "10.0.0.5");
  EXPECT_EQ(device.port(), 8080);
  EXPECT_EQ(device.username(), "u");
  EXPECT_EQ(device.password(), "p");
  EXPECT_EQ(queuedCommands(device), cameratest::setupQueries());
}

TEST_F(DeviceSetup, EachConnectionAttributeAloneRestarts) {
  const char* elements[] = {R"(<Device Enabled="1"/>)", R"(<Device ipAddress="cam"/>)", R"(<Device Port="80"/>)",
                            R"(<Device username=""/>)", R"(<Device password=""/>)"};
  // Before each element, a reply gives cameraSetup a value and the queue is emptied. The restart
  // must then both empty cameraSetup and queue the ten queries, whichever single attribute
  // triggered it.
  for (const char* xml : elements) {
    cameratest::feedValues(device, {"install_mode=off"});
    device.TEST_forgetQueuedRequests();
    ASSERT_FALSE(device.cameraSetup().empty());
    EXPECT_TRUE(configureWith(device, xml, false)) << xml;
    EXPECT_EQ(queuedCommands(device), cameratest::setupQueries()) << xml;
    EXPECT_TRUE(device.cameraSetup().empty()) << xml;
  }
}

TEST_F(DeviceSetup, RepeatingTheSameAddressRestartsAllTheSame) {
  configureWith(device, R"(<Device ipAddress="cam"/>)", false);
  // A request queued by hand and a learned capture_mode must both be dropped. Configuring the same
  // address again replaces the queue with only the ten queries and resets captureMode to -1.
  device.queueRequest("set_setup.video.af&af_cmd=oneshot");
  cameratest::feedValues(device, {"capture_mode=0"});
  ASSERT_EQ(device.captureMode(), 0);
  EXPECT_TRUE(configureWith(device, R"(<Device ipAddress="cam"/>)", false));
  EXPECT_EQ(queuedCommands(device), cameratest::setupQueries());
  EXPECT_EQ(device.captureMode(), -1);
}

TEST_F(DeviceSetup, UnparsableIntegersCountAsAbsent) {
  // "yes" and "http" do not parse, so nothing changed: configure returns false, queues nothing,
  // and enabled and port keep their defaults of true and 80.
  EXPECT_FALSE(configureWith(device, R"(<Device Number="3" Enabled="yes" Port="http"/>)", false));
  EXPECT_TRUE(device.control().requests().empty());
  EXPECT_TRUE(device.enabled());
  EXPECT_EQ(device.port(), 80);
  // 70000 parses but is kept in 16 bits: 70000 & 0xFFFF = 4464.
  EXPECT_TRUE(configureWith(device, R"(<Device Port="70000"/>)", false));
  EXPECT_EQ(device.port(), 70000 & 0xFFFF);
}

TEST_F(DeviceSetup, IntegersBeyondThirtyTwoBitsCountAsAbsent) {
  // 4294967296 is 2^32 and 4294967377 is 2^32 + 81. Neither fits 32 bits, so the port stays 80
  // rather than wrapping to 81.
  EXPECT_FALSE(configureWith(device, R"(<Device Enabled="4294967296" Port="4294967377"/>)", false));
  EXPECT_TRUE(device.enabled());
  EXPECT_EQ(device.port(), 80);
  // INT32_MIN still parses and counts as a change, so configure returns true.
  EXPECT_TRUE(configureWith(device, R"(<Device Enabled="-2147483648"/>)", false));  // the lowest still reads
  EXPECT_TRUE(device.enabled());
}

TEST_F(DeviceSetup, TriggerOnlyChangesNamesButQueuesNoQueries) {
  // Names and the output's NormallyLow are taken over directly. No setup query is queued because
  // no connection attribute appears.
  EXPECT_TRUE(configureWith(device,
                            R"(<Device Number="3"><Trigger><Input Name="Door" NormallyClosed="1"/>)"
                            R"(<Output Name="Siren" NormallyLow="1"/></Trigger></Device>)",
                            false));
  EXPECT_TRUE(device.control().requests().empty());
  EXPECT_EQ(device.inputName(), "Door");
  EXPECT_EQ(device.outputName(), "Siren");
  EXPECT_TRUE(device.outputNormallyLow());
  EXPECT_FALSE(device.inputNormallyClosed());  // not initial: written to the camera instead
}

TEST_F(DeviceSetup, NormallyClosedChangeIsWrittenOnlyToAReadSection) {
  const std::string change = R"(<Device><Trigger><Input NormallyClosed="1"/></Trigger></Device>)";
  // Before the alarm_port keys are known, a NormallyClosed change queues nothing.
  configureWith(device, change, false);
  EXPECT_TRUE(device.control().requests().empty());

  // Handling the alarm_port reply teaches in_enable, in_type and out_oper, and must queue nothing
  // itself.
  feedReply(device, head + "in_enable=yes\r\nin_type=no\r\nout_oper=useroff\r\n");
  ASSERT_TRUE(device.control().requests().empty());
  configureWith(device, change, false);
  // The write repeats all three known keys with only in_type replaced: nc for NormallyClosed="1",
  // no for "0".
  EXPECT_EQ(queuedCommands(device),
            (std::vector<std::string>{"set_setup.event.alarm_port&in_enable=yes&in_type=nc&out_oper=useroff"}));
  EXPECT_FALSE(device.inputNormallyClosed());  // until the camera reports in_type

  device.TEST_forgetQueuedRequests();
  configureWith(device, R"(<Device><Trigger><Input NormallyClosed="0"/></Trigger></Device>)", false);
  EXPECT_EQ(queuedCommands(device),
            (std::vector<std::string>{"set_setup.event.alarm_port&in_enable=yes&in_type=no&out_oper=useroff"}));
}

TEST_F(DeviceSetup, InitialNormallyClosedSetsTheFlagOnly) {
  // Even with the alarm_port section known, an initial configuration sets the flag directly and
  // writes nothing to the camera.
  feedReply(device, head + "in_enable=yes\r\nin_type=no\r\n");
  EXPECT_TRUE(configureWith(device, R"(<Device><Trigger><Input NormallyClosed="1"/></Trigger></Device>)", true));
  EXPECT_TRUE(device.inputNormallyClosed());
  EXPECT_TRUE(device.control().requests().empty());
}

TEST_F(DeviceSetup, InitialFramerateDecidesTheBase) {
  // Each case is a Framerate element placed inside Codec. It is paired with the base fed by
  // ff_mode before configuring (true = 50 Hz) and the rate50Hz expected afterwards.
  struct {
    const char* framerate;
    bool before;
    bool after;
  } cases[] = {
      {R"(<Framerate Max="25"/>)", false, true},
      {R"(<Framerate Max="30"/>)", true, false},
      {R"(<Framerate Max="50"/>)", true, false},
      {R"(<Framerate Min="1" Max="25" Steps="1,30"/>)", false, true},
      {R"(<Framerate Steps="2.1,2.3,2.5,2.8,3.1,3.6,4.2,5,6.3,8.3,12.5,25"/>)", false, true},
      {R"(<Framerate Steps="2.5,2.7,3,3.3,3.8,4.3,5,6,7.5,10,15,30"/>)", true, false},
      {R"(<Framerate Steps="  1,25 more"/>)", false, true},
      {R"(<Framerate Max="x" Steps="25"/>)", false, true},
      {R"(<Framerate Steps=""/>)", true, true},
      {R"(<Framerate Steps="   "/>)", false, false},
      {R"(<Framerate/>)", true, true},
  };
  // The rows show that Max 25 picks the 50 Hz base and Max 30 or 50 picks the 60 Hz base. Max is
  // read before Steps (row 4) unless it fails to parse (row 8). An empty Steps or no attributes
  // leaves the fed base as it was.
  for (const auto& c : cases) {
    cameratest::feedValues(device, {cameratest::ffMode(c.before)});
    configureWith(device, std::string("<Device><Codec>") + c.framerate + "</Codec></Device>", true);
    EXPECT_EQ(device.rate50Hz(), c.after) << c.framerate;
  }
  cameratest::feedValues(device, {cameratest::ffMode(false)});
  // The device is fed 60 Hz; a Max of 25 would switch it if this configuration were initial.
  configureWith(device, R"(<Device><Codec><Framerate Max="25"/></Codec></Device>)", false);
  EXPECT_FALSE(device.rate50Hz());  // only an initial configuration reads it
}

TEST_F(DeviceSetup, InitialIdentityTakesFirstWords) {
  cameratest::feedValues(device, {"brand=old"});
  // A blank OEM keeps the brand learned from the camera. Name and Serial lose leading blanks and
  // are cut at the first blank, and Firmware is taken whole.
  configureWith(device, R"(<Device OEM="  " Name=" ZN-B1A  rev2" Serial="0011 x" Firmware="1.2.3"/>)", true);
  EXPECT_EQ(device.brand(), "old");
  EXPECT_EQ(device.model(), "ZN-B1A");
  EXPECT_EQ(device.serial(), "0011");
  EXPECT_EQ(device.firmware(), "1.2.3");
  // A later configuration that is not initial leaves the model alone.
  configureWith(device, R"(<Device Name="Other"/>)", false);
  EXPECT_EQ(device.model(), "ZN-B1A");
}

TEST_F(DeviceSetup, DisabledDeviceKeepsNoConnectionButKeepsItsQueue) {
  // While disabled, prepareSelect returns -1 on every pass, so no socket opens. The ten queries
  // queued by the configuration still stay in the queue.
  configureWith(device, R"(<Device Enabled="0" ipAddress="127.0.0.1" Port="9"/>)", false);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cameratest::runPass(device).highest, -1);
  EXPECT_EQ(device.control().socket(), platform::INVALID_SOCKET);
  EXPECT_EQ(device.control().requests().size(), 10u);
}

// --- model table ---

TEST(ModelTable, ExactCaseSensitiveWholeNames) {
  // The table matches whole names exactly and case-sensitively. Lower case, prefixes, extensions,
  // surrounding blanks and the empty name are all rejected.
  const char* listed[] = {"ZN-C2M",   "ZN-C1M",   "ZN-C1",    "ZN-DT2MA", "ZN-DT1MA",  "ZN-DT1A",  "ZN-D2MAP",
                          "ZN-D1MAP", "ZN-D1A",   "ZN-B2MAP", "ZN-B1A",   "ZN-DT2MAP", "ZN-DT1MAP"};
  for (const char* name : listed) EXPECT_TRUE(isSteppedRateModelName(name)) << name;
  const char* unlisted[] = {"", "zn-b1a", "ZN-B1", "ZN-B1AX", "ZN-C1MX", " ZN-C1", "ZN-C1 ", "ZN-DT2M", "ZN-C3M"};
  for (const char* name : unlisted) EXPECT_FALSE(isSteppedRateModelName(name)) << name;
}

// --- writeDevice ---

// The Device element of a device's report (written into a Devices parent).
const TiXmlElement* writtenDevice(pixelproDevice& device, TiXmlElement& devices) {
  // The report is added as a child of `devices`; a null return means no Device element was
  // written.
  device.writeDevice(devices);
  return devices.FirstChildElement("Device");
}

// The Codec element with only the children that writeDevice itself adds.
std::string codecLimits(const TiXmlElement& device) {
  // A copy of the Codec element is trimmed to Resolution and Framerate children, so the comparison
  // ignores the other content writeDevice adds.
  TiXmlElement codec(*device.FirstChildElement("Codec"));
  for (TiXmlNode* child = codec.FirstChild(); child != nullptr;) {
    // The sibling is saved first because RemoveChild deletes `child`.
    TiXmlNode* next = child->NextSibling();
    if (child->ValueStr() != "Resolution" && child->ValueStr() != "Framerate") codec.RemoveChild(child);
    child = next;
  }
  return printed(codec);
}

std::string resolution(const char* name, int width, int height) {
  // Built the way printed emits an element: attributes Name, Width, Height, then " />".
  return std::string("<Resolution Name=\"") + name + "\" Width=\"" + std::to_string(width) + "\" Height=\"" +
         std::to_string(height) + "\" />";
}

std::string standardResolutions(bool rate50Hz) {
  // 4CIF and CIF heights follow the base: 576 and 288 at 50 Hz, 480 and 240 at 60 Hz.
  return resolution("1080P", 1920, 1080) + resolution("SXGA", 1280, 1024) + resolution("XGA", 1024, 768) +
         resolution("720P", 1280, 720) + resolution("4CIF", 704, rate50Hz ? 576 : 480) +
         resolution("VGA", 640, 480) + resolution("CIF", 352, rate50Hz ? 288 : 240) +
         resolution("QVGA", 320, 240);
}

TEST_F(DeviceSetup, WriteDeviceLimitsByCaptureModeBaseAndModel) {
  // MinStandard and MaxStandard of 5 appear in every case.
  const std::string open = R"(<Codec MinStandard="5" MaxStandard="5">)";
  const std::string steps25 = R"(<Framerate Steps="2.1,2.3,2.5,2.8,3.1,3.6,4.2,5,6.3,8.3,12.5,25" />)";
  const std::string steps30 = R"(<Framerate Steps="2.5,2.7,3,3.3,3.8,4.3,5,6,7.5,10,15,30" />)";
  struct {
    const char* model;
    int32_t captureMode;
    bool rate50Hz;
    std::string expected;
  } cases[] = {
      {"", -1, false, open + standardResolutions(false) + R"(<Framerate Min="1" Max="30" /></Codec>)"},
      {"", -1, true, open + standardResolutions(true) + R"(<Framerate Min="1" Max="25" /></Codec>)"},
      {"ZN-X", 0, false,
       open + resolution("5M", 2592, 1944) + standardResolutions(false) + R"(<Framerate Min="1" Max="30" /></Codec>)"},
      {"ZN-X", 1, true, open + standardResolutions(true) + R"(<Framerate Min="1" Max="50" /></Codec>)"},
      {"ZN-X", 1, false, open + standardResolutions(false) + R"(<Framerate Min="1" Max="60" /></Codec>)"},
      {"ZN-X", 2, false,
       open + resolution("3M", 2048, 1536) + standardResolutions(false) + R"(<Framerate Min="1" Max="30" /></Codec>)"},
      {"ZN-X", 3, true,
       open + resolution("3M", 2304, 1296) + standardResolutions(true) + R"(<Framerate Min="1" Max="25" /></Codec>)"},
      {"ZN-X", 4, false, open + standardResolutions(false) + R"(<Framerate Min="1" Max="30" /></Codec>)"},
      {"ZN-B1A", 1, true, open + standardResolutions(true) + steps25 + "</Codec>"},
      {"ZN-B1A", 0, false, open + resolution("5M", 2592, 1944) + standardResolutions(false) + steps30 + "</Codec>"},
      {"zn-b1a", -1, true, open + standardResolutions(true) + R"(<Framerate Min="1" Max="25" /></Codec>)"},
      {"ZN-B1", -1, false, open + standardResolutions(false) + R"(<Framerate Min="1" Max="30" /></Codec>)"},
  };
  // One device serves every case. Each reply sets all three keys, overwriting the previous case;
  // an empty model sends "hwver=".
  for (const auto& c : cases) {
    cameratest::feedValues(device, {"hwver=" + std::string(c.model), "capture_mode=" + std::to_string(c.captureMode),
                                    cameratest::ffMode(c.rate50Hz)});
    TiXmlElement devices("Devices");
    const TiXmlElement* written = writtenDevice(device, devices);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(codecLimits(*written), c.expected) << c.model << " mode " << c.captureMode << " 50Hz " << c.rate50Hz;
  }
}

TEST_F(DeviceSetup, WriteDeviceIdentityAndTrigger) {
  configureWith(device,
                R"(<Device Enabled="0" ipAddress="10.1.1.1" Port="81" username="admin" password="pw">)"
                R"(<Trigger><Input Name="Door"/><Output Name="Siren" NormallyLow="1"/></Trigger></Device>)",
                false);
  // Name, Serial and Firmware come from hwver, macaddr and swver. The camera's in_type=nc makes
  // the written input NormallyClosed="1", although the configuration never set it.
  cameratest::feedValues(device, {"hwver=ZN-B1A", "macaddr=00:11", "swver=2.0", "in_type=nc"});
  TiXmlElement devices("Devices");
  const TiXmlElement* written = writtenDevice(device, devices);
  ASSERT_NE(written, nullptr);

  TiXmlElement attributesOnly(*written);
  // Clear drops the children but keeps the attributes, so printed shows only the start tag, in
  // writeDevice's own attribute order.
  attributesOnly.Clear();
  EXPECT_EQ(printed(attributesOnly),
            R"(<Device Number="3" Enabled="0" ipAddress="10.1.1.1" username="admin" password="pw" Port="81" )"
            R"(Name="ZN-B1A" Serial="00:11" Firmware="2.0" />)");

  std::vector<std::string> children;
  for (const TiXmlElement* child = written->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    children.push_back(child->ValueStr());
  }
  EXPECT_EQ(children, (std::vector<std::string>{"Audio", "Video", "Codec", "Trigger"}));
  EXPECT_STREQ(written->FirstChildElement("Audio")->Attribute("Inputs"), "1");
  EXPECT_STREQ(written->FirstChildElement("Video")->Attribute("Inputs"), "1");
  EXPECT_EQ(printed(*written->FirstChildElement("Trigger")),
            R"(<Trigger Inputs="1" Outputs="1"><Input Number="0" Name="Door" NormallyClosed="1" />)"
            R"(<Output Number="0" Relay="0" Name="Siren" NormallyLow="1" /></Trigger>)");
}

TEST_F(DeviceSetup, WrittenBaseReadsBackThroughAnInitialConfiguration) {
  // Every combination of a listed or unlisted model with either base must survive writeDevice
  // followed by an initial configuration.
  for (bool stepped : {true, false}) {
    for (bool base50 : {true, false}) {
      pixelproDevice source(1);
      cameratest::feedValues(source, {stepped ? "hwver=ZN-C1" : "hwver=Other", cameratest::ffMode(base50)});
      TiXmlElement devices("Devices");
      const TiXmlElement* written = writtenDevice(source, devices);
      pixelproDevice loaded(1);
      // The loaded device starts on the opposite base, so a match proves the base came from the
      // written element.
      cameratest::feedValues(loaded, {cameratest::ffMode(!base50)});
      loaded.configure(*written, true, cameratest::now());
      EXPECT_EQ(loaded.rate50Hz(), base50) << stepped;
      EXPECT_EQ(loaded.model(), source.model());
    }
  }
  // A Max of 50 (capture mode 1 on the 25 base) reads back as the 30 base.
  pixelproDevice source(1);
  cameratest::feedValues(source, {cameratest::ffMode(true), "capture_mode=1"});
  TiXmlElement devices("Devices");
  pixelproDevice loaded(1);
  // The loaded device is fed 50 Hz, so ending on the 60 Hz base shows the written Max of 50
  // changed it.
  cameratest::feedValues(loaded, {cameratest::ffMode(true)});
  loaded.configure(*writtenDevice(source, devices), true, cameratest::now());
  EXPECT_FALSE(loaded.rate50Hz());
}

}  // namespace
