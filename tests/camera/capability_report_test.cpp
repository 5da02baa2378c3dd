/*
 * Checks the XML that buildCapabilityReport appends to the Audio, Video and Codec elements of a
 * pixelproCamera, comparing each element, printed on one line, with exact text. Cameras come from
 * cameraSettings, either as constructed or with fields set by hand. One test first passes host
 * configuration through applySettings and camera replies through readCameraSetup, so both reach
 * the report. The TEST_ hooks set the session socket and the depacketizer's streaming state, which
 * together decide the Encoder's Running attribute. Table tests cover the mirror text, which motion
 * windows are reported and the channel IDs derived from the camera number.
 */
#include "camera/capability_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <tinyxml.h>

#include "camera/settings_application.h"
#include "platform/platform_sockets.h"
#include "support/xml_document.h"
#include "testhost/printed_xml.h"
#include "hostdoc/plugin_instance.h"

namespace {

using testhost::printed;

// The three report elements after buildCapabilityReport, printed on one line.
struct report {
  // Members are constructed before the constructor body runs, so buildCapabilityReport appends to
  // three empty, correctly named elements.
  TiXmlElement audio{"Audio"};
  TiXmlElement video{"Video"};
  TiXmlElement codec{"Codec"};

  // The camera is only read here and is not kept, so a report may be inspected after the camera
  // changes.
  explicit report(const pixelproCamera& camera) { buildCapabilityReport(camera, audio, video, codec); }
};

// Settings with the DigPTZ and Schedule elements a camera carries until the
// host replaces them. Set here by hand: the tests do not depend on the
// settings' construction for them.
cameraSettings withDefaultElements() {
  cameraSettings settings;
  settings.digPtz = std::make_unique<TiXmlElement>("DigPTZ");
  // InsertEndChild copies the node into the parent, so the local presets and entry elements may go
  // out of scope when the function returns.
  TiXmlElement presets("Presets");
  presets.SetAttribute("MaxPresets", 16);
  settings.digPtz->InsertEndChild(presets);
  settings.schedule = std::make_unique<TiXmlElement>("Schedule");
  TiXmlElement entry("Entry");
  entry.SetAttribute("FirstHour", 0);
  entry.SetAttribute("LastHour", 167);
  entry.SetAttribute("Record", 1);
  settings.schedule->InsertEndChild(entry);
  return settings;
}

// Returns INVALID_SOCKET when resolving fails, which the ASSERT_NE after each TEST_adoptSocket
// turns into a test failure. The socket is only created here, never connected.
platform::SOCKET openSocket() {
  platform::resolvedAddress address{};
  if (platform::resolveIPv4("127.0.0.1", "554", true, address) != 0) return platform::INVALID_SOCKET;
  return platform::createSocket(address.family, address.type, address.protocol);
}

// These are the exact texts TinyXML prints for the two elements withDefaultElements builds,
// attribute order and the space before "/>" included.
const char* const defaultDigPtz = R"(<DigPTZ><Presets MaxPresets="16" /></DigPTZ>)";
const char* const defaultSchedule = R"(<Schedule><Entry FirstHour="0" LastHour="167" Record="1" /></Schedule>)";

TEST(CapabilityReport, FreshCameraCarriesTheDefaultDigPtzAndSchedule) {
  // With no settings argument, the test checks that the camera's own construction supplies DigPTZ
  // and Schedule exactly as withDefaultElements does.
  pixelproCamera camera(1, instance().typeWord());  // as constructed, nothing set by hand
  report r(camera);
  std::string video = printed(&r.video);
  // Searching for the two texts joined proves that Schedule directly follows DigPTZ, not just that
  // both appear.
  EXPECT_NE(video.find(std::string(defaultDigPtz) + defaultSchedule), std::string::npos) << video;
}

TEST(CapabilityReport, FreshCameraAppendsBelowTheDeviceElements) {
  pixelproCamera camera(3, instance().typeWord(), withDefaultElements());
  TiXmlElement audio("Audio");
  audio.SetAttribute("Inputs", 1);
  TiXmlElement video("Video");
  video.SetAttribute("Inputs", 1);
  TiXmlElement codec("Codec");
  codec.SetAttribute("MinStandard", 5);
  // LinkEndChild hands ownership of the new element to codec. The expected text shows Encoder
  // appended after the existing Framerate child rather than replacing it.
  codec.LinkEndChild(new TiXmlElement("Framerate"));
  buildCapabilityReport(camera, audio, video, codec);

  // The existing Inputs attributes are kept, and a single Input with Number 0 and a default name
  // is appended.
  EXPECT_EQ(printed(&audio), R"(<Audio Inputs="1"><Input Number="0" Name="Audio" /></Audio>)");
  EXPECT_EQ(printed(&video), std::string(R"(<Video Inputs="1">)") +
                                 R"(<Input Number="0" Name="Camera" Brightness="-1" Contrast="-1" Saturation="-1" )"
                                 R"(Hue="-1" Sharpness="-1">)" +
                                 defaultDigPtz + defaultSchedule +
                                 R"(<Motion PreMotion="1000" PostMotion="1000" /></Input></Video>)");
  // For camera number 3 the video ID is 0x420300 and the audio ID 0x420310, as traced in the
  // channel ID table below. Running is 0 because no socket is adopted.
  EXPECT_EQ(printed(&codec),
            R"(<Codec MinStandard="5"><Framerate /><Encoder Number="0" Running="0">)"
            R"(<Channel Number="0" Enabled="1" Width="1920" Height="1080" Standard="5" Framerate="30" Quality="8" )"
            R"(ID="4326144" MotionWindows="4" MotionIncludeOnly="1" />)"
            R"(<AudioChannel Number="0" Enabled="0" Standard="0" SampleRate="8000" BufSizeSamples="1024" )"
            R"(ID="4326160" /></Encoder></Codec>)");
}

TEST(CapabilityReport, ConfiguredCameraReportsHostAndCameraValues) {
  pixelproCamera camera(3, instance().typeWord(), withDefaultElements());
  const std::string configuration = R"(<Device>
      <Audio><Input Name="Mic"><Schedule><Entry FirstHour="8" LastHour="17" Record="1"/></Schedule></Input></Audio>
      <Video><Input Name="Gate" Brightness="40" Contrast="50" Saturation="60" Hue="70" Sharpness="80">
        <OSD Time="1"/><Motion PreMotion="2000" PostMotion="3000"/></Input></Video>
      <Codec><Encoder>
        <Channel Enabled="0" Standard="0" Width="1280" Height="720" Framerate="15" Quality="6">
          <Motion Left="0" Top="0" Right="5000" Bottom="5000" Sensitivity="50"/>
          <Motion Left="5000" Top="5000" Right="10000" Bottom="10000" Sensitivity="70"/>
        </Channel>
        <AudioChannel Enabled="1"/>
      </Encoder></Codec></Device>)";
  xmlDocument document;
  ASSERT_TRUE(document.parseText(configuration.data(), configuration.size()));
  const TiXmlElement* device = document.RootElement();
  setupMap pending;
  applySettings(camera, device->FirstChildElement("Audio"), device->FirstChildElement("Video"),
                device->FirstChildElement("Codec"), true, false, false, pending);
  // The camera then reports a mirror mode, a motorized lens, window 1 empty
  // and window 2 over the whole picture.
  readCameraSetup(camera,
                  {{"mirror_mode", "h_mirror"}, {"mfz", "1"}, {"area1", std::string(96, '0')},
                   {"area2", std::string(96, '1')}, {"sensitivity2", "20"}},
                  false, false);
  // Both the adopted socket and the assumed streaming are needed for Running="1", as the Running
  // table below shows case by case.
  camera.TEST_session().TEST_adoptSocket(openSocket());
  ASSERT_NE(camera.session().socket(), platform::INVALID_SOCKET);
  camera.TEST_depacketizer().TEST_assumeStreaming();
  report built(camera);

  EXPECT_EQ(printed(&built.audio),
            R"(<Audio><Input Number="0" Name="Mic"><Schedule><Entry FirstHour="8" LastHour="17" Record="1" />)"
            R"(</Schedule></Input></Audio>)");
  EXPECT_EQ(printed(&built.video),
            std::string(R"(<Video><Input Number="0" Name="Gate" Brightness="40" Contrast="50" Saturation="60" )"
                        R"(Hue="70" Sharpness="80"><OSD Time="1" />)") +
                defaultDigPtz + defaultSchedule +
                R"(<Motion PreMotion="2000" PostMotion="3000" /><Mirror Steps="0,1,2,3" Value="1" /><Focus />)"
                R"(</Input></Video>)");
  // The second window takes its rectangle and sensitivity 20 from area2 and sensitivity2, not from
  // the host's second Motion element. The first keeps the host's rectangle and sensitivity 50.
  EXPECT_EQ(printed(&built.codec),
            R"(<Codec><Encoder Number="0" Running="1">)"
            R"(<Channel Number="0" Enabled="0" Width="1280" Height="720" Standard="0" Framerate="15" Quality="6" )"
            R"(ID="4326144" MotionWindows="4" MotionIncludeOnly="1">)"
            R"(<Motion Left="0" Top="0" Right="5000" Bottom="5000" Exclude="0" Sensitivity="50" Percentage="0" />)"
            R"(<Motion Left="0" Top="0" Right="10000" Bottom="10000" Exclude="0" Sensitivity="20" Percentage="0" />)"
            R"(</Channel>)"
            R"(<AudioChannel Number="0" Enabled="1" Standard="0" SampleRate="8000" BufSizeSamples="1024" )"
            R"(ID="4326160" /></Encoder></Codec>)");
}

// A null element pointer leaves that element out of the report. The OSD element, when held, is
// copied in as the Input's first child.
TEST(CapabilityReport, CopiedElementsAppearOnlyWhenHeld) {
  cameraSettings settings;
  settings.digPtz.reset();
  settings.schedule.reset();
  settings.osd = std::make_unique<TiXmlElement>("OSD");
  pixelproCamera camera(1, instance().typeWord(), std::move(settings));
  report built(camera);
  const TiXmlElement* input = built.video.FirstChildElement("Input");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(printed(input->FirstChildElement()), "<OSD />");
  EXPECT_EQ(input->FirstChildElement("DigPTZ"), nullptr);
  EXPECT_EQ(input->FirstChildElement("Schedule"), nullptr);
  // Emptying the video elements does not touch the audio report.
  EXPECT_EQ(printed(&built.audio), R"(<Audio><Input Number="0" Name="Audio" /></Audio>)");
}

// Matching is exact and case-sensitive: "H_MIRROR" gives Value 0 like "none". An empty mode leaves
// Mirror out, and printed returns "(none)" for a null element.
TEST(CapabilityReport, MirrorValueFromTheModeText) {
  struct row {
    const char* mode;
    const char* mirror;
  } rows[] = {
      {"hv_mirror", R"(<Mirror Steps="0,1,2,3" Value="3" />)"},
      {"v_mirror", R"(<Mirror Steps="0,1,2,3" Value="2" />)"},
      {"h_mirror", R"(<Mirror Steps="0,1,2,3" Value="1" />)"},
      {"none", R"(<Mirror Steps="0,1,2,3" Value="0" />)"},
      {"H_MIRROR", R"(<Mirror Steps="0,1,2,3" Value="0" />)"},
      {"", "(none)"},
  };
  for (const row& r : rows) {
    cameraSettings settings;
    settings.mirrorMode = r.mode;
    pixelproCamera camera(1, instance().typeWord(), std::move(settings));
    report built(camera);
    EXPECT_EQ(printed(built.video.FirstChildElement("Input")->FirstChildElement("Mirror")), r.mirror) << r.mode;
  }
}

// A window is reported only when right > left and bottom > top. Coordinates outside 0..10000 are
// neither clamped nor rejected, so -5,-5,-1,-1 is reported while 10000,0,10000,10000 (zero width)
// is not.
TEST(CapabilityReport, MotionWindowsReportedOnlyWhenTheyCoverSomething) {
  struct row {
    motionWindow window;
    bool reported;
  } rows[] = {
      {{0, 0, 10000, 10000, 5}, true},     {{9999, 9999, 10000, 10000, 5}, true},
      {{-5, -5, -1, -1, 5}, true},         {{10000, 0, 10000, 10000, 5}, false},
      {{0, 10000, 10000, 10000, 5}, false}, {{0, 0, 0, 10000, 5}, false},
      {{0, 0, 10000, 0, 5}, false},        {{10000, 10000, 0, 0, 5}, false},
  };
  for (const row& r : rows) {
    cameraSettings settings;
    // Only window 2 is set. The other windows, as constructed, report nothing, so Channel's first
    // child is this window's Motion or nothing.
    settings.motionWindows[2] = r.window;
    pixelproCamera camera(1, instance().typeWord(), std::move(settings));
    report built(camera);
    const TiXmlElement* motion = built.codec.FirstChildElement("Encoder")->FirstChildElement("Channel")->FirstChildElement();
    const std::string expected =
        r.reported ? "<Motion Left=\"" + std::to_string(r.window.left) + "\" Top=\"" + std::to_string(r.window.top) +
                         "\" Right=\"" + std::to_string(r.window.right) + "\" Bottom=\"" +
                         std::to_string(r.window.bottom) + "\" Exclude=\"0\" Sensitivity=\"5\" Percentage=\"0\" />"
                   : "(none)";
    EXPECT_EQ(printed(motion), expected) << r.window.left << "," << r.window.top << "," << r.window.right << ","
                                         << r.window.bottom;
  }
}

// The video ID is 0x420000 | (number << 8) and the audio ID is 0x420010 + (number << 8). For 512,
// 0x20000 is already a bit of 0x420000, so the OR leaves 0x420000, while the sum gives 0x440010.
TEST(CapabilityReport, ChannelIdsMatchTheFrameTypeWords) {
  struct row {
    uint32_t number;
    const char* video;
    const char* audio;
  } rows[] = {
      {1, "4325632", "4325648"},    // 0x420100, 0x420110
      {3, "4326144", "4326160"},    // 0x420300, 0x420310
      {255, "4390656", "4390672"},  // 0x42FF00, 0x42FF10
      {256, "4390912", "4390928"},  // 0x430000, 0x430010
      {512, "4325376", "4456464"},  // the video ID ORs the number in, the audio ID adds it
  };
  for (const row& r : rows) {
    pixelproCamera camera(r.number, instance().typeWord());
    report built(camera);
    const TiXmlElement* encoder = built.codec.FirstChildElement("Encoder");
    EXPECT_STREQ(encoder->FirstChildElement("Channel")->Attribute("ID"), r.video) << r.number;
    EXPECT_STREQ(encoder->FirstChildElement("AudioChannel")->Attribute("ID"), r.audio) << r.number;
  }
}

TEST(CapabilityReport, RunningOnlyWhileTheSocketIsOpenAndVideoFlows) {
  struct row {
    bool socket;
    bool streaming;
    const char* running;
  } rows[] = {{false, false, "0"}, {true, false, "0"}, {false, true, "0"}, {true, true, "1"}};
  for (const row& r : rows) {
    pixelproCamera camera(1, instance().typeWord());
    if (r.socket) {
      camera.TEST_session().TEST_adoptSocket(openSocket());
      ASSERT_NE(camera.session().socket(), platform::INVALID_SOCKET);
    }
    if (r.streaming) camera.TEST_depacketizer().TEST_assumeStreaming();
    report built(camera);
    EXPECT_STREQ(built.codec.FirstChildElement("Encoder")->Attribute("Running"), r.running)
        << "socket " << r.socket << ", streaming " << r.streaming;
  }
}

}  // namespace
