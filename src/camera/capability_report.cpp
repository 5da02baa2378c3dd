/*
 * Writes the camera's state into the report as XML children: an audio Input, a video Input with
 * image values, copied OSD, DigPTZ and Schedule elements, motion times, mirror and focus, and an
 * Encoder holding the video channel, its motion windows and the audio channel. Values come from
 * the camera's settings and session state at call time, and the channel IDs are derived from the
 * device number. Stored elements are inserted as copies, so the camera keeps its own.
 */
#include "camera/capability_report.h"

#include <cstdint>
#include <string>

#include <tinyxml.h>

#include "camera/camera_models.h"

namespace {

// Motion coordinates are in units of 1/10,000 of the picture (pictureSpan).

// The channel IDs equal the type words of the device's video and audio frame
// records (0x420000 + number x 256, plus 0x10 for audio) for numbers below 256.
uint64_t videoChannelId(uint32_t deviceNumber) { return (uint64_t{deviceNumber} | 0x4200) * 256; }
// Example: device 3 gives video (3 | 0x4200) * 256 = 0x420300 and audio 3 * 256 + 0x420010 =
// 0x420310.
uint64_t audioChannelId(uint32_t deviceNumber) { return uint64_t{deviceNumber} * 256 + 0x420010; }

TiXmlElement* addChild(TiXmlNode& parent, const char* name) {
  // LinkEndChild takes ownership of the new element, so nothing here deletes it.
  return parent.LinkEndChild(new TiXmlElement(name))->ToElement();
}

void addCopy(TiXmlNode& parent, const std::unique_ptr<TiXmlElement>& element) {
  // InsertEndChild adds a copy; a null pointer adds nothing.
  if (element) parent.InsertEndChild(*element);
}

// A window read back from an area text without a marked cell has left and
// top at 10,000 and right and bottom at 0; such a window, and one never set,
// is not reported.
bool reportsWindow(const motionWindow& window) {
  // Example: left 2500, top 0, right 7500, bottom 5000 is reported; a window with right or bottom
  // 0 is not.
  return window.left < pictureSpan && window.top < pictureSpan && window.right != 0 && window.bottom != 0;
}

void addVideoInput(const pixelproCamera& camera, TiXmlElement& video) {
  TiXmlElement* input = addChild(video, "Input");
  input->SetAttribute("Number", 0);
  input->SetAttribute("Name", camera.settings().name);
  input->SetAttribute("Brightness", camera.settings().brightness);
  input->SetAttribute("Contrast", camera.settings().contrast);
  input->SetAttribute("Saturation", camera.settings().saturation);
  input->SetAttribute("Hue", camera.settings().hue);
  input->SetAttribute("Sharpness", camera.settings().sharpness);
  addCopy(*input, camera.settings().osd);
  addCopy(*input, camera.settings().digPtz);
  addCopy(*input, camera.settings().schedule);
  TiXmlElement* motion = addChild(*input, "Motion");
  motion->SetAttribute("PreMotion", camera.settings().preMotion);
  motion->SetAttribute("PostMotion", camera.settings().postMotion);
  // An unknown mode text still writes Mirror, with Value 0 from mirrorModeValue.
  if (!camera.settings().mirrorMode.empty()) {
    TiXmlElement* mirror = addChild(*input, "Mirror");
    mirror->SetAttribute("Steps", "0,1,2,3");
    mirror->SetAttribute("Value", mirrorModeValue(camera.settings().mirrorMode));
  }
  if (camera.settings().motorizedLens) addChild(*input, "Focus");
}

void addChannel(const pixelproCamera& camera, TiXmlElement& encoder) {
  TiXmlElement* channel = addChild(encoder, "Channel");
  channel->SetAttribute("Number", 0);
  channel->SetAttribute("Enabled", camera.settings().videoEnabled ? 1 : 0);
  channel->SetAttribute("Width", camera.settings().width);
  channel->SetAttribute("Height", camera.settings().height);
  channel->SetAttribute("Standard", camera.settings().standard);
  channel->SetAttribute("Framerate", camera.settings().framerate);
  channel->SetAttribute("Quality", camera.settings().quality);
  // Written as decimal text so the 64-bit ID goes in whole.
  channel->SetAttribute("ID", std::to_string(videoChannelId(camera.deviceNumber)));
  channel->SetAttribute("MotionWindows", 4);
  channel->SetAttribute("MotionIncludeOnly", 1);
  // Skipped windows leave no element, so a channel can list fewer Motion elements than the four it
  // announces.
  for (const motionWindow& window : camera.settings().motionWindows) {
    if (!reportsWindow(window)) continue;
    TiXmlElement* motion = addChild(*channel, "Motion");
    motion->SetAttribute("Left", window.left);
    motion->SetAttribute("Top", window.top);
    motion->SetAttribute("Right", window.right);
    motion->SetAttribute("Bottom", window.bottom);
    motion->SetAttribute("Exclude", 0);
    motion->SetAttribute("Sensitivity", window.sensitivity);
    motion->SetAttribute("Percentage", 0);
  }
}

void addAudioChannel(const pixelproCamera& camera, TiXmlElement& encoder) {
  TiXmlElement* channel = addChild(encoder, "AudioChannel");
  channel->SetAttribute("Number", 0);
  channel->SetAttribute("Enabled", camera.settings().audioEnabled ? 1 : 0);
  channel->SetAttribute("Standard", 0);
  channel->SetAttribute("SampleRate", 8000);
  channel->SetAttribute("BufSizeSamples", 1024);
  channel->SetAttribute("ID", std::to_string(audioChannelId(camera.deviceNumber)));
}

}  // namespace

// The three parents are filled in this order, each with one new child: audio Input, video Input,
// then the Encoder.
void buildCapabilityReport(const pixelproCamera& camera, TiXmlElement& audio, TiXmlElement& video,
                           TiXmlElement& codec) {
  TiXmlElement* audioInput = addChild(audio, "Input");
  audioInput->SetAttribute("Number", 0);
  audioInput->SetAttribute("Name", camera.settings().audioInputName);
  addCopy(*audioInput, camera.settings().audioSchedule);

  addVideoInput(camera, video);

  TiXmlElement* encoder = addChild(codec, "Encoder");
  encoder->SetAttribute("Number", 0);
  // Running reflects the camera session at the moment the report is built.
  encoder->SetAttribute("Running", camera.running() ? 1 : 0);
  addChannel(camera, *encoder);
  addAudioChannel(camera, *encoder);
}
