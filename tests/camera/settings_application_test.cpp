/*
 * Tests how applySettings turns the Audio, Video and Codec children of a Device document into
 * stored camera settings and queued camera keys grouped by section, how readCameraSetup stores a
 * camera reply back into the settings in the host's scale, and how motionGridText turns a motion
 * window into a grid of cells. An initial document stores its values and queues nothing, while a
 * change document stores only a few values and queues keys for the rest. The stepped flag picks
 * the quality step and whether fps1 is sent; captureMode picks a 16 x 9 motion grid instead of 12
 * x 8. Several tests chain the steps: apply a change, feed the queued keys back through
 * readCameraSetup, then apply the same change again.
 */
#include "camera/settings_application.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "platform/platform_sockets.h"
#include "support/xml_document.h"
#include "testhost/printed_xml.h"
#include "hostdoc/plugin_instance.h"

namespace {

using testhost::printed;

// The int32 bounds are used below for two checks: scaled values must not wrap, and values read
// back from a reply that fall outside int32 must clamp to these bounds.
constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32Min = std::numeric_limits<int32_t>::min();

// One applySettings call's outcome: whether it reported a change, and the keys it queued, grouped
// by camera section.
struct applied {
  bool changed = false;
  setupMap pending;
};

// Applies the Audio, Video and Codec children of a Device document.
applied apply(pixelproCamera& camera, const std::string& device, bool initial, bool stepped = false,
              bool captureMode = false) {
  applied result;
  xmlDocument document;
  if (!document.parseText(device.data(), device.size())) {
    ADD_FAILURE() << "document does not parse: " << device;
    return result;
  }
  const TiXmlElement* root = document.RootElement();
  // A missing Audio, Video or Codec child reaches applySettings as null, because TinyXML's
  // FirstChildElement returns null when there is no such element.
  result.changed = applySettings(camera, root->FirstChildElement("Audio"), root->FirstChildElement("Video"),
                                 root->FirstChildElement("Codec"), initial, stepped, captureMode, result.pending);
  return result;
}

std::string videoInput(const std::string& attributes, const std::string& children = "") {
  return "<Device><Video><Input " + attributes + ">" + children + "</Input></Video></Device>";
}

std::string encoder(const std::string& content) {
  return "<Device><Codec><Encoder>" + content + "</Encoder></Codec></Device>";
}

std::string channel(const std::string& attributes, const std::string& children = "") {
  return encoder("<Channel " + attributes + ">" + children + "</Channel>");
}

// A grid text with "1" in the cells of rows firstRow..lastRow and columns
// firstColumn..lastColumn; pass lastRow < firstRow for an empty grid.
std::string cells(int rows, int columns, int firstRow, int lastRow, int firstColumn, int lastColumn) {
  // The grid is row-major with rows * columns characters. For example, cells(8, 12, 0, 3, 0, 5)
  // marks the first six characters of each of the first four rows of twelve.
  std::string text(static_cast<size_t>(rows * columns), '0');
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = firstColumn; column <= lastColumn; ++column) text[row * columns + column] = '1';
  }
  return text;
}

// The all-zero grids for each mode: 12 x 8 = 96 cells, and 16 x 9 = 144 cells in capture mode.
const std::string empty96(96, '0');
const std::string empty144(144, '0');

// All the camera's answers merged into one reply, as if the camera had taken
// every queued key and reported it back.
setupSection cameraEcho(const setupMap& pending) {
  setupSection reply;
  // If two groups hold the same key, insert keeps the value met first.
  for (const auto& group : pending) reply.insert(group.second.begin(), group.second.end());
  return reply;
}

// --- Change documents -> camera keys ---

struct changeRow {
  const char* what;
  std::string document;
  bool stepped;
  bool captureMode;
  setupMap expected;
};

void expectChanges(const std::vector<changeRow>& rows) {
  for (const changeRow& row : rows) {
    pixelproCamera camera(1, instance().typeWord());
    // Each row starts from a freshly built camera and is applied as a change, not an initial
    // document, so the expected maps are exactly what a change queues against the default stored
    // values.
    applied result = apply(camera, row.document, false, row.stepped, row.captureMode);
    EXPECT_EQ(result.pending, row.expected) << row.what;
  }
}

// Brightness, Contrast, Saturation and Hue are multiplied by 30 and divided by 100, with
// truncation: 100 -> 30, 50 -> 15, 99 -> 29 and -10 -> -3. Sharpness 100 is sent as 14. The
// product is formed in 64 bits, so 2147483647 gives 644245094 and -2147483648 gives -644245094.
// Text that does not fit 32 bits, such as 2147483648, counts as not an integer and queues no key.
TEST(SettingsApplication, ChangeQueuesImageAndMirrorKeys) {
  // Mirror Value 1, 2 and 3 queue h_mirror, v_mirror and hv_mirror; any other integer queues none.
  // If the first Mirror has no integer Value, nothing is queued, even when a valid Mirror follows
  // it. Attributes are read as a leading integer: " 40" reads as 40 and sends 12, "+20x" reads as
  // 20 and sends 6, while "abc", "" and "-" queue nothing.
  expectChanges({
      {"image values scaled to the camera",
       videoInput(R"(Brightness="100" Contrast="50" Saturation="0" Hue="99" Sharpness="100")"), false, false,
       {{"video.camera",
         {{"img_bright", "30"}, {"img_contrast", "15"}, {"img_color", "0"}, {"img_hue", "29"}, {"img_sharp", "14"}}}}},
      {"mirror 0", videoInput("", R"(<Mirror Value="0"/>)"), false, false, {{"video.codec", {{"mirror_mode", "none"}}}}},
      {"mirror 7", videoInput("", R"(<Mirror Value="7"/>)"), false, false, {{"video.codec", {{"mirror_mode", "none"}}}}},
      {"mirror -1", videoInput("", R"(<Mirror Value="-1"/>)"), false, false, {{"video.codec", {{"mirror_mode", "none"}}}}},
      {"mirror 1", videoInput("", R"(<Mirror Value="1"/>)"), false, false,
       {{"video.codec", {{"mirror_mode", "h_mirror"}}}}},
      {"mirror 2", videoInput("", R"(<Mirror Value="2"/>)"), false, false,
       {{"video.codec", {{"mirror_mode", "v_mirror"}}}}},
      {"mirror 3", videoInput("", R"(<Mirror Value="3"/>)"), false, false,
       {{"video.codec", {{"mirror_mode", "hv_mirror"}}}}},
      {"mirror without an integer value", videoInput("", R"(<Mirror Value="h"/><Mirror Value="1"/>)"), false, false,
       {}},
      {"image attributes that are not integers are skipped; %d reads a prefix",
       videoInput(R"(Brightness="abc" Contrast="" Saturation=" 40" Hue="+20x" Sharpness="-")"), false, false,
       {{"video.camera", {{"img_color", "12"}, {"img_hue", "6"}}}}},
      {"the 32-bit bounds scaled in 64 bits; values beyond them are not integers",
       videoInput(R"(Brightness="2147483647" Contrast="-2147483648" Saturation="-10" )"
                  R"(Sharpness="99999999999999999999999" Hue="2147483648")"),
       false, false,
       {{"video.camera", {{"img_bright", "644245094"}, {"img_contrast", "-644245094"}, {"img_color", "-3"}}}}},
  });
}

// Standard 0 queues mjpeg and 1 queues h264. A resolution needs both Width and Height. The second
// stream follows the height: 576 lines or fewer copy the main size (704x576, 2147483647x-1); 577
// to 720 lines use 640x480; more than 720 lines set codec1 to none and use 320x240. Quality is
// multiplied by 800 on the stepped model and by 1000 otherwise, in 64 bits, so 2147483647 * 800 =
// 1717986917600. The stepped model sends fps1 as well as fps0. A rate is compared with the stored
// value by its integer part, so 30.5 queues nothing.
TEST(SettingsApplication, ChangeQueuesCodecKeysOnlyWhenTheyDifferFromStored) {
  // A fresh camera holds standard 5, 1920x1080, 30 fps, quality 8, no audio.
  expectChanges({
      {"standard 0", channel(R"(Standard="0")"), false, false, {{"video.codec", {{"codec0", "mjpeg"}}}}},
      {"standard 1", channel(R"(Standard="1")"), false, false, {{"video.codec", {{"codec0", "h264"}}}}},
      {"standard as stored", channel(R"(Standard="5")"), false, false, {}},
      {"720 lines", channel(R"(Width="1280" Height="720")"), false, false,
       {{"video.codec", {{"resolution0", "1280x720"}, {"resolution1", "640x480"}}}}},
      {"576 lines", channel(R"(Width="704" Height="576")"), false, false,
       {{"video.codec", {{"resolution0", "704x576"}, {"resolution1", "704x576"}}}}},
      {"577 lines", channel(R"(Width="640" Height="577")"), false, false,
       {{"video.codec", {{"resolution0", "640x577"}, {"resolution1", "640x480"}}}}},
      {"721 lines", channel(R"(Width="1280" Height="721")"), false, false,
       {{"video.codec", {{"codec1", "none"}, {"resolution0", "1280x721"}, {"resolution1", "320x240"}}}}},
      {"only the height differs", channel(R"(Width="1920" Height="1081")"), false, false,
       {{"video.codec", {{"codec1", "none"}, {"resolution0", "1920x1081"}, {"resolution1", "320x240"}}}}},
      {"resolution as stored", channel(R"(Width="1920" Height="1080")"), false, false, {}},
      {"width without height", channel(R"(Width="1280")"), false, false, {}},
      {"largest width, negative height", channel(R"(Width="2147483647" Height="-1")"), false, false,
       {{"video.codec", {{"resolution0", "2147483647x-1"}, {"resolution1", "2147483647x-1"}}}}},
      {"a width beyond 32 bits is not an integer", channel(R"(Width="2147483648" Height="720")"), false, false, {}},
      {"quality, stepped model", channel(R"(Quality="5")"), true, false, {{"video.codec", {{"bitavr0", "4000"}}}}},
      {"quality, free-rate model", channel(R"(Quality="5")"), false, false, {{"video.codec", {{"bitavr0", "5000"}}}}},
      {"quality as stored", channel(R"(Quality="8")"), false, false, {}},
      {"largest quality, free-rate model", channel(R"(Quality="2147483647")"), false, false,
       {{"video.codec", {{"bitavr0", "2147483647000"}}}}},
      {"largest quality, stepped model", channel(R"(Quality="2147483647")"), true, false,
       {{"video.codec", {{"bitavr0", "1717986917600"}}}}},
      {"frame rate text, stepped model", channel(R"(Framerate="7.5")"), true, false,
       {{"video.codec", {{"fps0", "7.5"}, {"fps1", "7.5"}}}}},
      {"frame rate, free-rate model", channel(R"(Framerate="15")"), false, false, {{"video.codec", {{"fps0", "15"}}}}},
      // Only a plain number goes as written; other text goes as the integer read from it.
      {"frame rate with a key after it", channel(R"(Framerate="15&amp;install_mode=on")"), true, false,
       {{"video.codec", {{"fps0", "15"}, {"fps1", "15"}}}}},
      // Blanks around a plain number are trimmed; the number goes as written.
      {"frame rate with blanks", channel(R"(Framerate=" 12")"), false, false, {{"video.codec", {{"fps0", "12"}}}}},
      {"fractional rate with blanks, stepped model", channel("Framerate=\" 7.5&#9;\""), true, false,
       {{"video.codec", {{"fps0", "7.5"}, {"fps1", "7.5"}}}}},
      {"fractional rate with a blank after it", channel(R"(Framerate="7.5 ")"), true, false,
       {{"video.codec", {{"fps0", "7.5"}, {"fps1", "7.5"}}}}},
      {"blank inside the number", channel(R"(Framerate="7 .5")"), true, false,
       {{"video.codec", {{"fps0", "7"}, {"fps1", "7"}}}}},
      {"frame rate whose integer equals the stored one", channel(R"(Framerate="30.5")"), true, false, {}},
      {"audio on", encoder(R"(<AudioChannel Enabled="1"/>)"), false, false, {{"audio.setup", {{"audioon", "yes"}}}}},
      {"audio off as stored", encoder(R"(<AudioChannel Enabled="0"/>)"), false, false, {}},
      {"video Enabled queues nothing", channel(R"(Enabled="0")"), false, false, {}},
  });
}

TEST(SettingsApplication, ChangeQueuesMotionWindowsAndClearsTheRest) {
  // On 12 x 8 the edge 5000 covers columns 0-5 (edges every 833) and rows 0-3 (edges every 1250).
  // On 16 x 9 it covers columns 0-7 and rows 0-4, because 5000 falls inside the row that runs from
  // 4444 to 5555.
  const std::string quarter = R"(<Motion Left="0" Top="0" Right="5000" Bottom="5000" Sensitivity="55"/>)";
  // Any window slot a document does not fill gets an all-zero area, so the camera's other windows
  // are cleared. Sensitivity on 12 x 8 goes 55 -> 60, 1 -> 10, -100 -> -90 and 100 -> 100, and
  // 2147483647 -> 2147483650, which is beyond int32. On 16 x 9 it goes 55 -> 17, 1 -> 1, -5 -> 0,
  // 100 -> 30 and 2147483647 -> 644245094. A window equal to the stored one queues neither its
  // area nor its sensitivity; a window missing Bottom queues no area but still queues its
  // sensitivity. Only four Motion elements are read.
  expectChanges({
      {"one window, 12 x 8", channel("", quarter), false, false,
       {{"event.motion",
         {{"area0", cells(8, 12, 0, 3, 0, 5)}, {"area1", empty96}, {"area2", empty96}, {"area3", empty96},
          {"sensitivity0", "60"}}}}},
      {"one window, 16 x 9", channel("", quarter), false, true,
       {{"event.motion",
         {{"area0", cells(9, 16, 0, 4, 0, 7)}, {"area1", empty144}, {"area2", empty144}, {"area3", empty144},
          {"sensitivity0", "17"}}}}},
      {"a Motion without attributes ends the list",
       channel("", "<Motion/>" + quarter), false, false,
       {{"event.motion", {{"area0", empty96}, {"area1", empty96}, {"area2", empty96}, {"area3", empty96}}}}},
      {"window as stored, second window without Bottom still has its sensitivity",
       channel("", R"(<Motion Left="0" Top="0" Right="0" Bottom="0" Sensitivity="0"/>)"
                   R"(<Motion Left="0" Top="0" Right="10000" Sensitivity="10"/>)"),
       false, false, {{"event.motion", {{"area2", empty96}, {"area3", empty96}, {"sensitivity1", "10"}}}}},
      {"a fifth window is not read",
       channel("", R"(<Motion Left="0" Top="0" Right="10000" Bottom="10000"/>)"
                   R"(<Motion Left="-500" Top="-500" Right="20000" Bottom="20000"/>)"
                   R"(<Motion Left="10000" Top="0" Right="20000" Bottom="10000"/>)"
                   R"(<Motion Left="2147483647" Top="-2147483648" Right="0" Bottom="1"/>)"
                   R"(<Motion Left="0" Top="0" Right="10000" Bottom="10000" Sensitivity="1"/>)"),
       false, false,
       {{"event.motion",
         {{"area0", std::string(96, '1')}, {"area1", std::string(96, '1')}, {"area2", empty96},
          {"area3", empty96}}}}},
      {"sensitivity extremes, 16 x 9",
       channel("", R"(<Motion Sensitivity="2147483647"/><Motion Sensitivity="-5"/><Motion Sensitivity="1"/>)"
                   R"(<Motion Sensitivity="100"/>)"),
       false, true,
       {{"event.motion",
         {{"sensitivity0", "644245094"}, {"sensitivity1", "0"}, {"sensitivity2", "1"}, {"sensitivity3", "30"}}}}},
      {"sensitivity extremes, 12 x 8",
       channel("", R"(<Motion Sensitivity="2147483647"/><Motion Sensitivity="-100"/><Motion Sensitivity="1"/>)"
                   R"(<Motion Sensitivity="100"/>)"),
       false, false,
       {{"event.motion",
         {{"sensitivity0", "2147483650"}, {"sensitivity1", "-90"}, {"sensitivity2", "10"}, {"sensitivity3", "100"}}}}},
  });
}

TEST(SettingsApplication, InitialDocumentStoresValuesAndQueuesNothing) {
  // Both stepped and captureMode are true here, yet nothing is queued: an initial document only
  // stores values.
  pixelproCamera camera(1, instance().typeWord());
  applied result = apply(camera, R"(<Device>
      <Audio><Input Name="Mic"><Schedule><Entry FirstHour="1"/></Schedule></Input></Audio>
      <Video><Input Name="Gate" Brightness="10" Contrast="20" Saturation="30" Hue="40" Sharpness="50">
        <OSD Text="x"/><DigPTZ><Presets MaxPresets="4"/></DigPTZ><Schedule><Entry Record="0"/></Schedule>
        <Motion PreMotion="500" PostMotion="2000"/><Mirror Value="2"/>
      </Input></Video>
      <Codec><Encoder>
        <Channel Enabled="0" Standard="0" Width="1280" Height="720" Framerate="15" Quality="3">
          <Motion Left="100" Top="200" Right="300" Bottom="400" Sensitivity="50"/>
          <Motion Sensitivity="70"/>
        </Channel>
        <AudioChannel Enabled="1"/>
      </Encoder></Codec></Device>)",
                         true, true, true);
  EXPECT_TRUE(result.changed);
  EXPECT_TRUE(result.pending.empty());
  EXPECT_EQ(camera.settings().audioInputName, "Mic");
  EXPECT_EQ(printed(camera.settings().audioSchedule.get()), R"(<Schedule><Entry FirstHour="1" /></Schedule>)");
  EXPECT_EQ(camera.settings().name, "Gate");
  EXPECT_EQ(printed(camera.settings().osd.get()), R"(<OSD Text="x" />)");
  EXPECT_EQ(printed(camera.settings().digPtz.get()), R"(<DigPTZ><Presets MaxPresets="4" /></DigPTZ>)");
  EXPECT_EQ(printed(camera.settings().schedule.get()), R"(<Schedule><Entry Record="0" /></Schedule>)");
  EXPECT_EQ(camera.settings().preMotion, 500);
  EXPECT_EQ(camera.settings().postMotion, 2000);
  EXPECT_EQ(camera.settings().mirrorMode, "v_mirror");
  EXPECT_EQ(camera.settings().brightness, 10);
  EXPECT_EQ(camera.settings().contrast, 20);
  EXPECT_EQ(camera.settings().saturation, 30);
  EXPECT_EQ(camera.settings().hue, 40);
  EXPECT_EQ(camera.settings().sharpness, 50);
  EXPECT_FALSE(camera.settings().videoEnabled);
  EXPECT_EQ(camera.settings().standard, 0);
  EXPECT_EQ(camera.settings().width, 1280);
  EXPECT_EQ(camera.settings().height, 720);
  EXPECT_EQ(camera.settings().framerate, 15);
  EXPECT_EQ(camera.settings().quality, 3);
  // The first Motion fills window 0 exactly as written, with no scaling or grid rounding.
  const motionWindow& first = camera.settings().motionWindows[0];
  EXPECT_EQ((std::vector<int32_t>{first.left, first.top, first.right, first.bottom, first.sensitivity}),
            (std::vector<int32_t>{100, 200, 300, 400, 50}));
  const motionWindow& second = camera.settings().motionWindows[1];
  // The second Motion gives only Sensitivity, so its coordinates stay zero.
  EXPECT_EQ((std::vector<int32_t>{second.left, second.top, second.right, second.bottom, second.sensitivity}),
            (std::vector<int32_t>{0, 0, 0, 0, 70}));
  EXPECT_TRUE(camera.settings().audioEnabled);
}

TEST(SettingsApplication, ChangeStoresOnlyNamesCopiesMotionTimesAndVideoEnabled) {
  pixelproCamera camera(1, instance().typeWord());
  const std::string document = R"(<Device>
      <Audio><Input Name="Mic"/></Audio>
      <Video><Input Name="Gate" Brightness="10"><OSD Text="x"/><Motion PreMotion="500"/><Mirror Value="1"/></Input></Video>
      <Codec><Encoder>
        <Channel Enabled="0" Standard="0" Width="1280" Height="720" Framerate="15" Quality="3">
          <Motion Left="0" Top="0" Right="10000" Bottom="10000" Sensitivity="50"/>
        </Channel>
        <AudioChannel Enabled="1"/>
      </Encoder></Codec></Device>)";
  // Applied as a change against a fresh camera, so the asserts below show which values a change
  // stores at once and which it leaves at their defaults.
  applied result = apply(camera, document, false);
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.pending.size(), 4u);  // video.camera, video.codec, event.motion, audio.setup
  EXPECT_EQ(camera.settings().audioInputName, "Mic");
  EXPECT_EQ(camera.settings().name, "Gate");
  EXPECT_EQ(printed(camera.settings().osd.get()), R"(<OSD Text="x" />)");
  EXPECT_EQ(camera.settings().preMotion, 500);
  EXPECT_EQ(camera.settings().postMotion, 1000);
  // Video Enabled is stored right away, even though no Enabled key is ever queued for the camera.
  EXPECT_FALSE(camera.settings().videoEnabled);
  // Everything else waits for the camera to report it.
  EXPECT_EQ(camera.settings().mirrorMode, "");
  EXPECT_EQ(camera.settings().brightness, -1);
  EXPECT_EQ(camera.settings().standard, 5);
  EXPECT_EQ(camera.settings().width, 1920);
  EXPECT_EQ(camera.settings().height, 1080);
  EXPECT_EQ(camera.settings().framerate, 30);
  EXPECT_EQ(camera.settings().quality, 8);
  // The window's edges and sensitivity are only queued for the camera, so the stored window 0
  // keeps its zero right and zero sensitivity.
  EXPECT_EQ(camera.settings().motionWindows[0].right, 0);
  EXPECT_EQ(camera.settings().motionWindows[0].sensitivity, 0);
  EXPECT_FALSE(camera.settings().audioEnabled);
}

TEST(SettingsApplication, NewCopiesReplaceTheStoredElements) {
  pixelproCamera camera(1, instance().typeWord());
  // The initial document stores both the OSD copy and the video Schedule copy.
  apply(camera, videoInput("", R"(<OSD A="1"/><Schedule A="1"/>)"), true);
  // The audio Schedule is stored on its own, apart from the video Schedule.
  apply(camera, "<Device><Audio><Input><Schedule A=\"2\"/></Input></Audio></Device>", true);
  // A later change replaces only the elements it carries; the video Schedule it lacks stays as
  // stored.
  apply(camera, videoInput("", R"(<OSD A="2"/>)"), false);
  EXPECT_EQ(printed(camera.settings().osd.get()), R"(<OSD A="2" />)");
  EXPECT_EQ(printed(camera.settings().schedule.get()), R"(<Schedule A="1" />)");
  EXPECT_EQ(printed(camera.settings().audioSchedule.get()), R"(<Schedule A="2" />)");
  // An audio Input without a Schedule keeps the stored one.
  apply(camera, R"(<Device><Audio><Input Name="Line"/></Audio></Device>)", false);
  EXPECT_EQ(printed(camera.settings().audioSchedule.get()), R"(<Schedule A="2" />)");
  EXPECT_EQ(camera.settings().audioInputName, "Line");
}

TEST(SettingsApplication, ChangedOnlyWhenAReportedValueWasReplaced) {
  struct row {
    const char* what;
    std::string document;
    bool initial;
    bool changed;
  } rows[] = {
      {"empty device", "<Device/>", false, false},
      {"audio Input without attributes", "<Device><Audio><Input/></Audio></Device>", false, true},
      {"Audio without Input", "<Device><Audio/></Device>", true, false},
      {"camera name", videoInput(R"(Name="Gate")"), false, true},
      {"image values only, change", videoInput(R"(Brightness="50" Sharpness="50")"), false, false},
      {"image values only, initial", videoInput(R"(Brightness="50")"), true, false},
      {"mirror only", videoInput("", R"(<Mirror Value="1"/>)"), true, false},
      {"DigPTZ copy", videoInput("", "<DigPTZ/>"), false, true},
      {"Motion without attributes", videoInput("", "<Motion/>"), false, true},
      {"channel Enabled", channel(R"(Enabled="1")"), false, true},
      {"channel Enabled not an integer", channel(R"(Enabled="yes")"), true, false},
      {"stored stream values", channel(R"(Width="1280" Height="720" Quality="2" Standard="0")"), true, false},
      {"queued stream values", channel(R"(Width="1280" Height="720" Quality="2")"), false, false},
      {"audio channel", encoder(R"(<AudioChannel Enabled="1"/>)"), true, false},
  };
  // Per the rows, changed is set by names, by an audio Input alone, by copied elements such as
  // DigPTZ, by a Motion element and by an integer channel Enabled. It is not set by image, mirror,
  // stream or audio channel values, whether they were stored (initial) or queued (change).
  for (const row& r : rows) {
    pixelproCamera camera(1, instance().typeWord());
    EXPECT_EQ(apply(camera, r.document, r.initial).changed, r.changed) << r.what;
  }
}

TEST(SettingsApplication, EncoderRestartsTheStreamInBothModes) {
  platform::resolvedAddress address{};
  // A real socket is needed so that closing it can be observed. Resolving the loopback address
  // gives the family, type and protocol to create it with.
  ASSERT_EQ(platform::resolveIPv4("127.0.0.1", "554", true, address), 0);
  struct row {
    const char* what;
    std::string document;
    bool initial;
    bool restarts;
  } rows[] = {
      {"empty Encoder, change", encoder(""), false, true},
      {"Encoder with Channel, initial", channel(R"(Quality="8")"), true, true},
      {"Codec without Encoder", "<Device><Codec/></Device>", false, false},
      {"Video only", videoInput(R"(Name="x")"), true, false},
  };
  for (const row& r : rows) {
    pixelproCamera camera(1, instance().typeWord());
    // The camera is handed an open socket before each row, so that a missing socket afterwards can
    // only mean that applySettings closed it.
    camera.TEST_session().TEST_adoptSocket(platform::createSocket(address.family, address.type, address.protocol));
    ASSERT_NE(camera.session().socket(), platform::INVALID_SOCKET);
    apply(camera, r.document, r.initial);
    // An Encoder element, even an empty one, closes the session socket in both initial and change
    // mode. A Codec without an Encoder, or a document with only Video, leaves the socket open.
    EXPECT_EQ(!camera.hasSocket(), r.restarts) << r.what;
  }
}

// A change that the camera takes and reports back leaves nothing to change:
// the same settings sent again queue only the image keys, the mirror mode and
// the clearing of the windows not sent.
TEST(SettingsApplication, SameSettingsSentTwiceQueueOnlyImageMirrorAndClears) {
  const std::string document = R"(<Device>
      <Video><Input Brightness="60" Sharpness="100"><Mirror Value="3"/></Input></Video>
      <Codec><Encoder>
        <Channel Width="1280" Height="720" Framerate="15" Quality="5">
          <Motion Left="2500" Top="1250" Right="5000" Bottom="6250" Sensitivity="40"/>
        </Channel>
        <AudioChannel Enabled="1"/>
      </Encoder></Codec></Device>)";
  // Brightness 60 goes as 18 and Sharpness 100 as 14. These image keys and mirror_mode are queued
  // on every change, even when the camera has already reported the same values. The empty areas of
  // the three unsent windows are also queued every time.
  const setupMap repeated = {
      {"event.motion", {{"area1", empty96}, {"area2", empty96}, {"area3", empty96}}},
      {"video.camera", {{"img_bright", "18"}, {"img_sharp", "14"}}},
      {"video.codec", {{"mirror_mode", "hv_mirror"}}},
  };
  for (bool stepped : {false, true}) {
    pixelproCamera camera(1, instance().typeWord());
    applied first = apply(camera, document, false, stepped);
    // The video.codec keys are mirror_mode, resolution0, resolution1, fps0 and bitavr0; the
    // stepped model adds fps1.
    EXPECT_EQ(first.pending.at("video.codec").size(), 5u + (stepped ? 1u : 0u));
    // The event.motion keys are area0 to area3 and sensitivity0.
    EXPECT_EQ(first.pending.at("event.motion").size(), 5u);
    EXPECT_EQ(first.pending.at("audio.setup").size(), 1u);
    // Before the camera has answered, the stored values are unchanged, so
    // the same change queues the same keys again.
    EXPECT_EQ(apply(camera, document, false, stepped).pending, first.pending);
    // The echo stores back the same values, so the codec keys, area0 and sensitivity0 stop
    // differing. The window's edges sit on 12 x 8 cell edges (2500 and 5000 are columns 3 and 6;
    // 1250 and 6250 are rows 1 and 5), so its grid reads back unchanged. Quality 5 reads back as 5
    // in both models: 4000 / 800 and 5000 / 1000.
    readCameraSetup(camera, cameraEcho(first.pending), stepped, false);
    EXPECT_EQ(apply(camera, document, false, stepped).pending, repeated) << "stepped " << stepped;
  }
  // A configuration stored as initial is the same as the camera's report.
  pixelproCamera camera(1, instance().typeWord());
  // Storing the document as initial leaves the camera in the same state as the echo did, so the
  // change afterwards queues the same repeated keys.
  apply(camera, document, true);
  EXPECT_EQ(apply(camera, document, false).pending, repeated);
}

// --- Camera replies -> stored values ---

TEST(SettingsApplication, RepliesStoreNumbersInTheHostScale) {
  struct row {
    const char* key;
    const char* value;
    bool stepped;
    bool captureMode;
    // The lambdas below capture nothing, so each one converts to this plain function pointer.
    int32_t (*field)(const pixelproCamera&);
    int32_t expected;
  };
  auto brightness = [](const pixelproCamera& c) { return c.settings().brightness; };
  auto contrast = [](const pixelproCamera& c) { return c.settings().contrast; };
  auto saturation = [](const pixelproCamera& c) { return c.settings().saturation; };
  auto hue = [](const pixelproCamera& c) { return c.settings().hue; };
  auto sharpness = [](const pixelproCamera& c) { return c.settings().sharpness; };
  auto framerate = [](const pixelproCamera& c) { return c.settings().framerate; };
  auto quality = [](const pixelproCamera& c) { return c.settings().quality; };
  auto sensitivity0 = [](const pixelproCamera& c) { return c.settings().motionWindows[0].sensitivity; };
  auto sensitivity3 = [](const pixelproCamera& c) { return c.settings().motionWindows[3].sensitivity; };
  const row rows[] = {
      {"img_sharp", "14", false, false, sharpness, 93},
      {"img_sharp", "15", false, false, sharpness, 100},
      {"img_bright", "30", false, false, brightness, 100},
      {"img_contrast", "15", false, false, contrast, 50},
      {"img_color", "1", false, false, saturation, 3},
      {"img_hue", "abc", false, false, hue, 0},
      {"img_bright", "2147483647", false, false, brightness, int32Max},
      {"img_bright", "-99999999999", false, false, brightness, int32Min},
      {"img_bright", "18446744073709551616", false, false, brightness, int32Max},  // 2^64
      {"fps0", "25", false, false, framerate, 25},
      {"fps0", "12.5", false, false, framerate, 12},
      {"fps0", " +7x", false, false, framerate, 7},
      {"bitavr0", "6400", true, false, quality, 8},
      {"bitavr0", "6400", false, false, quality, 6},
      {"bitavr0", "99999999999", false, false, quality, 2147483},
      {"bitavr0", "-8000", false, false, quality, -8},
      {"sensitivity0", "30", false, true, sensitivity0, 100},
      {"sensitivity0", "17", false, true, sensitivity0, 56},
      {"sensitivity0", "30", false, false, sensitivity0, 30},
      {"sensitivity3", "99999999999", false, true, sensitivity3, int32Max},
      {"sensitivity3", "-99999999999", false, true, sensitivity3, int32Min},
  };
  // On reply, image values are multiplied by 100 and divided by 30 (30 -> 100, 15 -> 50, 1 -> 3),
  // and sharpness by 100 / 15 (14 -> 93). Results outside int32 clamp to its bounds, and text that
  // is not a number gives 0. fps keeps only the leading integer. bitavr is divided by 800 on the
  // stepped model and by 1000 otherwise, after clamping: 99999999999 -> 2147483647 / 1000 =
  // 2147483. In capture mode sensitivity is multiplied by 100 and divided by 30 (17 -> 56);
  // otherwise it is stored as sent.
  for (const row& r : rows) {
    pixelproCamera camera(1, instance().typeWord());
    readCameraSetup(camera, {{r.key, r.value}}, r.stepped, r.captureMode);
    EXPECT_EQ(r.field(camera), r.expected) << r.key << "=" << r.value;
  }
}

TEST(SettingsApplication, RepliesStoreResolutionOnlyWithBothParts) {
  struct row {
    const char* value;
    int32_t width;
    int32_t height;
  } rows[] = {
      {"1280x720", 1280, 720},   {"640x480x2", 640, 480}, {"axb", 0, 0},          {"1280", 1920, 1080},
      {"1280x", 1920, 1080},     {"x720", 1920, 1080},    {"", 1920, 1080},       {"99999999999x-5", int32Max, -5},
  };
  // A reply of the form "WxH" stores both parts and ignores any text after the height. If either
  // part is missing, the stored 1920x1080 stays. Non-numeric parts, as in "axb", store 0, and the
  // width clamps to int32.
  for (const row& r : rows) {
    pixelproCamera camera(1, instance().typeWord());
    readCameraSetup(camera, {{"resolution0", r.value}}, false, false);
    EXPECT_EQ(camera.settings().width, r.width) << r.value;
    EXPECT_EQ(camera.settings().height, r.height) << r.value;
  }
}

TEST(SettingsApplication, RepliesStoreTextsFlagsAndPort) {
  pixelproCamera camera(1, instance().typeWord());
  readCameraSetup(camera, {{"mirror_mode", "h_mirror"}, {"mfz", "1"}, {"audioon", "yes"}, {"rtspport", "8554"}},
                  false, false);
  EXPECT_EQ(camera.settings().mirrorMode, "h_mirror");
  EXPECT_TRUE(camera.settings().motorizedLens);
  EXPECT_TRUE(camera.settings().audioEnabled);
  EXPECT_EQ(camera.settings().rtspPort, 8554);

  // Only the exact texts set the flags; ports the camera cannot use are ignored.
  for (const char* port : {"0", "65536", "70000", "-554", "abc"}) {
    readCameraSetup(camera, {{"mfz", "yes"}, {"audioon", "1"}, {"rtspport", port}}, false, false);
    EXPECT_FALSE(camera.settings().motorizedLens);
    EXPECT_FALSE(camera.settings().audioEnabled);
    EXPECT_EQ(camera.settings().rtspPort, 8554) << port;
  }
  // An empty mirror_mode is stored as empty, the same as any other text.
  readCameraSetup(camera, {{"rtspport", "65535"}, {"mirror_mode", ""}}, false, false);
  EXPECT_EQ(camera.settings().rtspPort, 65535);
  EXPECT_EQ(camera.settings().mirrorMode, "");

  // Keys that are not settings, and a reply without keys, change nothing.
  readCameraSetup(camera, {{"return_code", "0"}, {"area4", "1"}, {"sensitivity4", "9"}}, false, false);
  readCameraSetup(camera, {}, false, false);
  EXPECT_EQ(camera.settings().rtspPort, 65535);
  EXPECT_EQ(camera.settings().width, 1920);
  EXPECT_EQ(camera.settings().brightness, -1);
  for (const motionWindow& window : camera.settings().motionWindows) EXPECT_EQ(window.right, 0);
}

TEST(SettingsApplication, AreaTextsReadBackAsBoundingBoxes) {
  // The last cell of a 16 x 9 grid reads back as the box from 15 * 625 = 9375 and 8 * 10000 / 9 =
  // 8888 to 10000 on both axes.
  std::string lastCell = empty144;
  lastCell.back() = '1';
  std::string tallText(24 * 12, '0');
  // This text has 288 characters, which is 24 rows of 12 columns. Its one mark is in row 23,
  // column 0, so the top edge is 23 * 10000 / 24 = 9583 and the right edge is 833.
  tallText[23 * 12] = '1';
  struct row {
    const char* what;
    std::string text;
    bool captureMode;
    int32_t left, top, right, bottom;
  } rows[] = {
      {"all 0, 12 x 8", empty96, false, 10000, 10000, 0, 0},
      {"all 0, 16 x 9", empty144, true, 10000, 10000, 0, 0},
      {"all 1", std::string(96, '1'), false, 0, 0, 10000, 10000},
      {"one cell", cells(8, 12, 2, 2, 3, 3), false, 2500, 2500, 3333, 3750},
      {"last cell, 16 x 9", lastCell, true, 9375, 8888, 10000, 10000},
      {"two cells span their box", cells(8, 12, 1, 1, 1, 1).replace(90, 1, "1"), false, 833, 1250, 5833, 10000},
      {"characters other than 1 are not marked", std::string(48, '2') + std::string(48, 'x'), false, 10000, 10000, 0,
       0},
      {"rows follow the text's length", tallText, false, 0, 9583, 833, 10000},
      {"one row", "000000000001", false, 9166, 0, 10000, 10000},
      {"incomplete last row ignored", empty96 + "1", false, 10000, 10000, 0, 0},
      {"incomplete row after a whole row", "000000000001" "11", false, 9166, 0, 10000, 10000},
      {"shorter than a row", "1", false, 10000, 10000, 0, 0},
      {"empty", "", true, 10000, 10000, 0, 0},
      {"very long", std::string(100000, '1'), false, 0, 0, 10000, 10000},
  };
  // The text is read back as the bounding box of the cells marked '1'. The column count comes from
  // the mode, and the row count is the text's length divided by it, with a partial last row
  // dropped. For example, row 2, column 3 on 12 x 8 gives 2500, 2500, 3333, 3750. No marked cell
  // gives 10000, 10000, 0, 0.
  for (const row& r : rows) {
    cameraSettings settings;
    // Sensitivity is preset so the test can show that reading an area leaves it unchanged.
    settings.motionWindows[2].sensitivity = 40;
    pixelproCamera camera(1, instance().typeWord(), std::move(settings));
    readCameraSetup(camera, {{"area2", r.text}}, false, r.captureMode);
    const motionWindow& window = camera.settings().motionWindows[2];
    EXPECT_EQ((std::vector<int32_t>{window.left, window.top, window.right, window.bottom}),
              (std::vector<int32_t>{r.left, r.top, r.right, r.bottom}))
        << r.what;
    EXPECT_EQ(window.sensitivity, 40) << r.what;
    // Only window 2 is given an area; window 1's bottom must stay 0.
    EXPECT_EQ(camera.settings().motionWindows[1].bottom, 0) << r.what;
  }
}

// --- Motion grid ---

TEST(SettingsApplication, GridOfAQuarterWindowOnTwelveByEight) {
  std::string expected;
  for (int row = 0; row < 4; ++row) expected += "111111000000";
  for (int row = 0; row < 4; ++row) expected += "000000000000";
  // The grid is row-major: each of the four top rows marks six of its twelve columns.
  EXPECT_EQ(motionGridText({0, 0, 5000, 5000, 0}, false), expected);
}

TEST(SettingsApplication, GridMarksCellsThatTheWindowOverlaps) {
  // Cell edges: 16 x 9 columns every 625, rows at 1111, 2222, ... 8888;
  // 12 x 8 columns at 833, 1666, 2500, ..., rows every 1250.
  struct row {
    const char* what;
    motionWindow window;
    bool captureMode;
    std::string expected;
  } rows[] = {
      {"exactly one cell, 16 x 9", {625, 1111, 1250, 2222, 0}, true, cells(9, 16, 1, 1, 1, 1)},
      {"just across the edges, 16 x 9", {624, 1110, 626, 1112, 0}, true, cells(9, 16, 0, 1, 0, 1)},
      {"top left cell, 16 x 9", {0, 0, 625, 1111, 0}, true, cells(9, 16, 0, 0, 0, 0)},
      {"bottom right cell, 16 x 9", {9375, 8888, 10000, 10000, 0}, true, cells(9, 16, 8, 8, 15, 15)},
      {"inside the bottom right cell, 16 x 9", {9376, 8889, 9999, 9999, 0}, true, cells(9, 16, 8, 8, 15, 15)},
      {"no width on an edge, 16 x 9", {625, 0, 625, 10000, 0}, true, empty144},
      {"exactly one cell, 12 x 8", {833, 1250, 1666, 2500, 0}, false, cells(8, 12, 1, 1, 1, 1)},
      {"just inside one cell, 12 x 8", {834, 1251, 1666, 2500, 0}, false, cells(8, 12, 1, 1, 1, 1)},
      {"just across the edges, 12 x 8", {832, 1249, 834, 1251, 0}, false, cells(8, 12, 0, 1, 0, 1)},
      {"last column, 12 x 8", {9166, 0, 10000, 1250, 0}, false, cells(8, 12, 0, 0, 11, 11)},
      {"whole picture", {0, 0, 10000, 10000, 0}, false, std::string(96, '1')},
      {"beyond the picture on every side", {int32Min, int32Min, int32Max, int32Max, 0}, true, std::string(144, '1')},
      {"left of and above the picture", {-100, -100, 0, 0, 0}, false, empty96},
      {"right of and below the picture", {10000, 10000, 20000, 20000, 0}, true, empty144},
      {"inverted", {5000, 5000, 0, 0, 0}, false, empty96},
  };
  // A cell is marked only when the window overlaps it with some area. Merely touching a cell edge,
  // a zero width, or an inverted window marks nothing. Windows extending past 0..10000, even to
  // the int32 extremes, mark the cells inside the picture.
  for (const row& r : rows) EXPECT_EQ(motionGridText(r.window, r.captureMode), r.expected) << r.what;
}

TEST(SettingsApplication, WindowsOnCellEdgesSurviveTheRoundTrip) {
  struct row {
    motionWindow window;
    bool captureMode;
  } rows[] = {
      {{0, 0, 10000, 10000, 0}, false}, {{833, 1250, 1666, 2500, 0}, false}, {{2500, 5000, 9166, 8750, 0}, false},
      {{0, 0, 10000, 10000, 0}, true},  {{625, 1111, 1250, 2222, 0}, true},  {{5000, 4444, 10000, 8888, 0}, true},
  };
  // Each window here has edges on cell edges of its grid, such as 4444 = 4 * 10000 / 9 on 16 x 9.
  // So the grid text reads back as exactly the same box.
  for (const row& r : rows) {
    pixelproCamera camera(1, instance().typeWord());
    readCameraSetup(camera, {{"area0", motionGridText(r.window, r.captureMode)}}, false, r.captureMode);
    const motionWindow& back = camera.settings().motionWindows[0];
    EXPECT_EQ((std::vector<int32_t>{back.left, back.top, back.right, back.bottom}),
              (std::vector<int32_t>{r.window.left, r.window.top, r.window.right, r.window.bottom}))
        << r.window.left << "," << r.window.top << "," << r.window.right << "," << r.window.bottom;
  }
}

}  // namespace
