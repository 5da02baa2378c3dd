#include "camera/settings_application.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include <tinyxml.h>

#include "camera/camera_models.h"
#include "support/host_text.h"
#include "support/xml_document.h"

namespace {

// Motion coordinates are in units of 1/10,000 of the picture (pictureSpan).

struct gridShape {
  int64_t rows;
  int64_t columns;
};

gridShape motionGrid(bool captureModeKnown) {
  return captureModeKnown ? gridShape{9, 16} : gridShape{8, 12};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int32_t saturate(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Reads white space, an optional sign and decimal digits, ignoring whatever
// follows, as sscanf's %d and atoi do. Saturates at the 32-bit bounds instead
// of the C library's undefined result. False when no digit follows the sign.
bool parseDecimal(const char* text, int32_t& value) {
  int64_t wide = 0;
  if (!readDecimal(text, wide)) return false;
  value = saturate(wide);
  return true;
}

int32_t decimalValue(const std::string& text) {
  int32_t value = 0;
  return parseDecimal(text.c_str(), value) ? value : 0;
}

// `text` without its surrounding blanks when what is left is a plain decimal
// number (digits, optionally a sign and a fractional part: " 7.5" goes as
// "7.5"), else the decimal text of `value`.
std::string rateText(const char* text, int32_t value) {
  std::string_view trimmed(text);
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!trimmed.empty() && blank(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && blank(trimmed.back())) trimmed.remove_suffix(1);
  size_t at = 0;
  const auto digits = [&] {
    const size_t start = at;
    while (at < trimmed.size() && isDigit(trimmed[at])) ++at;
    return at != start;
  };
  if (at < trimmed.size() && (trimmed[at] == '-' || trimmed[at] == '+')) ++at;
  bool plain = digits();
  if (plain && at < trimmed.size() && trimmed[at] == '.') {
    ++at;
    plain = digits();
  }
  return plain && at == trimmed.size() ? std::string(trimmed) : std::to_string(value);
}

const TiXmlElement* child(const TiXmlElement* parent, const char* name) {
  return parent != nullptr ? parent->FirstChildElement(name) : nullptr;
}

// The copy is kept as the settings file will give it back, so that the
// document after a restart is the document before it.
void replaceCopy(std::unique_ptr<TiXmlElement>& stored, const TiXmlElement* element) {
  if (element != nullptr) stored = xmlDocument::storedCopy(*element);
}

// What one application works with: the camera, the mode, the two facts about
// the camera, and the changes being collected.
struct application {
  pixelproCamera& camera;
  bool initial;
  bool steppedRateModel;
  bool captureModeKnown;
  setupMap& pendingChanges;

  void queue(const char* group, const std::string& key, const std::string& value) {
    pendingChanges[group][key] = value;
  }
};

// The host's image attributes and their camera keys. The host's scale runs
// from 0 to 100; a value goes to the camera as value x writeFactor / 100 and
// comes back as value x 100 / cameraRange. Sharpness is written on a scale
// of 14 and read on one of 15; the other image values use 30 both ways.
struct imageSetting {
  const char* attribute;
  const char* key;
  int32_t cameraSettings::*field;
  int64_t writeFactor;
  int64_t cameraRange;
};

constexpr imageSetting imageSettings[] = {
    {"Brightness", "img_bright", &cameraSettings::brightness, 30, 30},
    {"Contrast", "img_contrast", &cameraSettings::contrast, 30, 30},
    {"Saturation", "img_color", &cameraSettings::saturation, 30, 30},
    {"Hue", "img_hue", &cameraSettings::hue, 30, 30},
    {"Sharpness", "img_sharp", &cameraSettings::sharpness, 14, 15},
};

// The host's codec values and their camera keys, in one table read both
// ways: a change writes the host's value as its key's text (applyCodecValue),
// and a reply's key is read back into the same field (readCodecValue).
enum class codecForm : uint8_t {
  bitRate,    // the host's Quality in steps of 1,000 bits (800 on the stepped-rate models)
  frameRate,  // frames per second as the host wrote them; the stepped-rate models take fps1 too
  onOff,      // "yes" or "no"
};

struct codecSetting {
  const char* element;    // the child of the Encoder element that carries the value
  const char* attribute;  // its integer attribute
  const char* group;      // the camera's setup section
  const char* key;        // the camera's key
  codecForm form;
  int32_t cameraSettings::*number;  // the field, for bitRate and frameRate
  bool cameraSettings::*flag;       // the field, for onOff
};

constexpr codecSetting codecSettings[] = {
    {"Channel", "Quality", "video.codec", "bitavr0", codecForm::bitRate, &cameraSettings::quality, nullptr},
    {"Channel", "Framerate", "video.codec", "fps0", codecForm::frameRate, &cameraSettings::framerate, nullptr},
    {"AudioChannel", "Enabled", "audio.setup", "audioon", codecForm::onOff, nullptr, &cameraSettings::audioEnabled},
};

int64_t bitRateStep(bool steppedRateModel) { return steppedRateModel ? 800 : 1000; }

bool applyVideoInput(application& app, const TiXmlElement& input) {
  pixelproCamera& camera = app.camera;
  bool changed = false;
  if (const char* name = input.Attribute("Name")) {
    camera.mutableSettings().name = name;
    changed = true;
  }
  const std::pair<const char*, std::unique_ptr<TiXmlElement> cameraSettings::*> copies[] = {
      {"OSD", &cameraSettings::osd}, {"DigPTZ", &cameraSettings::digPtz}, {"Schedule", &cameraSettings::schedule}};
  for (const auto& copy : copies) {
    if (const TiXmlElement* element = input.FirstChildElement(copy.first)) {
      replaceCopy(camera.mutableSettings().*copy.second, element);
      changed = true;
    }
  }
  if (const TiXmlElement* motion = input.FirstChildElement("Motion")) {
    hostIntegerAttribute(*motion, "PreMotion", camera.mutableSettings().preMotion);
    hostIntegerAttribute(*motion, "PostMotion", camera.mutableSettings().postMotion);
    changed = true;
  }
  int32_t value = 0;
  const TiXmlElement* mirror = input.FirstChildElement("Mirror");
  if (mirror != nullptr && hostIntegerAttribute(*mirror, "Value", value)) {
    if (app.initial) {
      camera.mutableSettings().mirrorMode = mirrorModeText(value);
    } else {
      app.queue("video.codec", "mirror_mode", mirrorModeText(value));
    }
  }
  // Image values go to the camera on every change, even when they equal the
  // stored ones: the stored values may lag behind the camera's.
  for (const imageSetting& setting : imageSettings) {
    if (!hostIntegerAttribute(input, setting.attribute, value)) continue;
    if (app.initial) {
      camera.mutableSettings().*setting.field = value;
    } else {
      app.queue("video.camera", setting.key, std::to_string(int64_t{value} * setting.writeFactor / 100));
    }
  }
  return changed;
}

std::string resolutionText(int32_t width, int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

void applyResolution(application& app, const TiXmlElement& channel) {
  int32_t width = 0;
  int32_t height = 0;
  if (!hostIntegerAttribute(channel, "Width", width) || !hostIntegerAttribute(channel, "Height", height)) return;
  pixelproCamera& camera = app.camera;
  if (app.initial) {
    camera.mutableSettings().width = width;
    camera.mutableSettings().height = height;
    return;
  }
  if (width == camera.mutableSettings().width && height == camera.mutableSettings().height) return;
  const std::string text = resolutionText(width, height);
  app.queue("video.codec", "resolution0", text);
  // The second stream follows the first: the same picture while it is small,
  // a smaller one above 576 lines, and none above 720 lines.
  if (height < 577) {
    app.queue("video.codec", "resolution1", text);
  } else if (height <= 720) {
    app.queue("video.codec", "resolution1", "640x480");
  } else {
    app.queue("video.codec", "codec1", "none");
    app.queue("video.codec", "resolution1", "320x240");
  }
}

int64_t cameraSensitivity(int64_t sensitivity, bool captureModeKnown) {
  // 1 to 100 maps to 1 to 30 on cameras with a capture mode, and is rounded
  // up to a multiple of 10 on the others.
  return captureModeKnown ? (sensitivity * 30 - 30) / 100 + 1 : (sensitivity + 9) / 10 * 10;
}

// Returns the index at which the Motion children ended: the count of windows
// read, at most 4.
int applyMotionWindows(application& app, const TiXmlElement& channel) {
  pixelproCamera& camera = app.camera;
  int index = 0;
  for (const TiXmlElement* motion = channel.FirstChildElement("Motion");
       motion != nullptr && index < 4 && motion->FirstAttribute() != nullptr;
       motion = motion->NextSiblingElement("Motion"), ++index) {
    motionWindow& stored = camera.mutableSettings().motionWindows[index];
    motionWindow window;
    if (hostIntegerAttribute(*motion, "Left", window.left) && hostIntegerAttribute(*motion, "Top", window.top) &&
        hostIntegerAttribute(*motion, "Right", window.right) &&
        hostIntegerAttribute(*motion, "Bottom", window.bottom)) {
      if (app.initial) {
        stored.left = window.left;
        stored.top = window.top;
        stored.right = window.right;
        stored.bottom = window.bottom;
      } else if (window.left != stored.left || window.top != stored.top || window.right != stored.right ||
                 window.bottom != stored.bottom) {
        app.queue("event.motion", "area" + std::to_string(index), motionGridText(window, app.captureModeKnown));
      }
    }
    int32_t sensitivity = 0;
    if (hostIntegerAttribute(*motion, "Sensitivity", sensitivity)) {
      if (app.initial) {
        stored.sensitivity = sensitivity;
      } else if (sensitivity != stored.sensitivity) {
        app.queue("event.motion", "sensitivity" + std::to_string(index),
                  std::to_string(cameraSensitivity(sensitivity, app.captureModeKnown)));
      }
    }
  }
  return index;
}

bool applyChannel(application& app, const TiXmlElement& channel) {
  pixelproCamera& camera = app.camera;
  bool changed = false;
  int32_t value = 0;
  if (hostIntegerAttribute(channel, "Enabled", value)) {
    camera.mutableSettings().videoEnabled = value != 0;
    changed = true;
  }
  if (hostIntegerAttribute(channel, "Standard", value)) {
    if (app.initial) {
      camera.mutableSettings().standard = value;
    } else if (value != camera.mutableSettings().standard) {
      app.queue("video.codec", "codec0", value != 0 ? "h264" : "mjpeg");
    }
  }
  applyResolution(app, channel);
  const int end = applyMotionWindows(app, channel);
  if (!app.initial && channel.FirstChildElement("Motion") != nullptr) {
    // Windows that the host no longer sends are cleared on the camera.
    const gridShape grid = motionGrid(app.captureModeKnown);
    const std::string empty(static_cast<size_t>(grid.rows * grid.columns), '0');
    for (int index = end; index < 4; ++index) app.queue("event.motion", "area" + std::to_string(index), empty);
  }
  return changed;
}

// One codec value of a host element: stored (initial), or its key queued
// when it differs from the stored value.
void applyCodecValue(application& app, const TiXmlElement& element, const codecSetting& setting) {
  int32_t value = 0;
  if (!hostIntegerAttribute(element, setting.attribute, value)) return;
  cameraSettings& settings = app.camera.mutableSettings();
  if (setting.form == codecForm::onOff) {
    const bool enabled = value != 0;
    if (app.initial) {
      settings.*setting.flag = enabled;
    } else if (enabled != settings.*setting.flag) {
      app.queue(setting.group, setting.key, enabled ? "yes" : "no");
    }
    return;
  }
  if (app.initial) {
    settings.*setting.number = value;
    return;
  }
  if (value == settings.*setting.number) return;
  if (setting.form == codecForm::bitRate) {
    app.queue(setting.group, setting.key, std::to_string(int64_t{value} * bitRateStep(app.steppedRateModel)));
    return;
  }
  // The rate goes to the camera as the host wrote it when it is a plain
  // number (stepped models take fractional rates such as "7.5"); any other
  // text goes as the integer that was read from it, so that nothing after
  // the digits reaches the camera's command.
  const std::string text = rateText(element.Attribute(setting.attribute), value);
  app.queue(setting.group, setting.key, text);
  if (app.steppedRateModel) app.queue(setting.group, "fps1", text);
}

// One codec key of a camera reply, into its field in the host's scale.
void readCodecValue(cameraSettings& settings, const codecSetting& setting, const std::string& text,
                    bool steppedRateModel) {
  switch (setting.form) {
    case codecForm::bitRate:
      settings.*setting.number = static_cast<int32_t>(decimalValue(text) / bitRateStep(steppedRateModel));
      break;
    case codecForm::frameRate:
      settings.*setting.number = decimalValue(text);
      break;
    case codecForm::onOff:
      settings.*setting.flag = text == "yes";
      break;
  }
}

// --- Read back ---

void storeSaturated(int32_t& field, int64_t value) { field = saturate(value); }

// The bounding box of the "1" cells in the whole rows of an area text.
motionWindow areaWindow(const std::string& text, bool captureModeKnown, int32_t sensitivity) {
  const int64_t columns = motionGrid(captureModeKnown).columns;
  const int64_t rows = static_cast<int64_t>(text.size()) / columns;
  int64_t firstRow = rows, lastRow = -1, firstColumn = columns, lastColumn = -1;
  for (int64_t row = 0; row < rows; ++row) {
    for (int64_t column = 0; column < columns; ++column) {
      if (text[static_cast<size_t>(row * columns + column)] != '1') continue;
      if (row < firstRow) firstRow = row;
      lastRow = row;
      if (column < firstColumn) firstColumn = column;
      if (column > lastColumn) lastColumn = column;
    }
  }
  motionWindow window;
  window.sensitivity = sensitivity;
  if (lastRow < 0) {
    window.left = window.top = static_cast<int32_t>(pictureSpan);
    window.right = window.bottom = 0;
    return window;
  }
  window.left = static_cast<int32_t>(firstColumn * pictureSpan / columns);
  window.top = static_cast<int32_t>(firstRow * pictureSpan / rows);
  window.right = static_cast<int32_t>((lastColumn + 1) * pictureSpan / columns);
  window.bottom = static_cast<int32_t>((lastRow + 1) * pictureSpan / rows);
  return window;
}

void readResolution(pixelproCamera& camera, const std::string& text) {
  const size_t split = text.find('x');
  if (split == std::string::npos || split == 0 || split + 1 == text.size()) return;
  camera.mutableSettings().width = decimalValue(text.substr(0, split));
  camera.mutableSettings().height = decimalValue(text.substr(split + 1));
}

}  // namespace

bool applySettings(pixelproCamera& camera, const TiXmlElement* audio, const TiXmlElement* video,
                   const TiXmlElement* codec, bool initial, bool steppedRateModel, bool captureModeKnown,
                   setupMap& pendingChanges) {
  application app{camera, initial, steppedRateModel, captureModeKnown, pendingChanges};
  bool changed = false;
  if (const TiXmlElement* input = child(audio, "Input")) {
    if (const char* name = input->Attribute("Name")) camera.mutableSettings().audioInputName = name;
    replaceCopy(camera.mutableSettings().audioSchedule, input->FirstChildElement("Schedule"));
    changed = true;
  }
  if (const TiXmlElement* input = child(video, "Input")) {
    if (applyVideoInput(app, *input)) changed = true;
  }
  const TiXmlElement* encoder = child(codec, "Encoder");
  if (encoder == nullptr) return changed;
  if (const TiXmlElement* channel = encoder->FirstChildElement("Channel")) {
    if (applyChannel(app, *channel)) changed = true;
  }
  for (const codecSetting& setting : codecSettings) {
    if (const TiXmlElement* element = encoder->FirstChildElement(setting.element)) {
      applyCodecValue(app, *element, setting);
    }
  }
  // The stream restarts so that it carries the new settings.
  camera.resetStream(true);
  return changed;
}

void readCameraSetup(pixelproCamera& camera, const setupSection& reply, bool steppedRateModel,
                     bool captureModeKnown) {
  auto value = [&reply](const std::string& key) -> const std::string* {
    auto found = reply.find(key);
    return found != reply.end() ? &found->second : nullptr;
  };
  if (const std::string* text = value("rtspport")) {
    // A port the camera cannot listen on would only make every connection
    // fail; the last good port is kept instead.
    const int32_t port = decimalValue(*text);
    if (port >= 1 && port <= 65535) camera.mutableSettings().rtspPort = static_cast<uint16_t>(port);
  }
  if (const std::string* text = value("resolution0")) readResolution(camera, *text);
  for (const codecSetting& setting : codecSettings) {
    if (const std::string* text = value(setting.key)) {
      readCodecValue(camera.mutableSettings(), setting, *text, steppedRateModel);
    }
  }
  if (const std::string* text = value("mirror_mode")) camera.mutableSettings().mirrorMode = *text;
  for (const imageSetting& setting : imageSettings) {
    if (const std::string* text = value(setting.key)) {
      storeSaturated(camera.mutableSettings().*setting.field, int64_t{decimalValue(*text)} * 100 / setting.cameraRange);
    }
  }
  if (const std::string* text = value("mfz")) camera.mutableSettings().motorizedLens = *text == "1";
  for (int index = 0; index < 4; ++index) {
    motionWindow& window = camera.mutableSettings().motionWindows[index];
    if (const std::string* text = value("area" + std::to_string(index))) {
      window = areaWindow(*text, captureModeKnown, window.sensitivity);
    }
    if (const std::string* text = value("sensitivity" + std::to_string(index))) {
      const int64_t sensitivity = decimalValue(*text);
      storeSaturated(window.sensitivity, captureModeKnown ? sensitivity * 100 / 30 : sensitivity);
    }
  }
}

std::string motionGridText(const motionWindow& window, bool captureModeKnown) {
  const gridShape grid = motionGrid(captureModeKnown);
  std::string text;
  text.reserve(static_cast<size_t>(grid.rows * grid.columns));
  for (int64_t row = 0; row < grid.rows; ++row) {
    const int64_t cellTop = row * pictureSpan / grid.rows;
    const int64_t cellBottom = (row + 1) * pictureSpan / grid.rows;
    for (int64_t column = 0; column < grid.columns; ++column) {
      const int64_t cellLeft = column * pictureSpan / grid.columns;
      const int64_t cellRight = (column + 1) * pictureSpan / grid.columns;
      const bool overlaps = window.left < cellRight && window.top < cellBottom && window.right > cellLeft &&
                            window.bottom > cellTop;
      text.push_back(overlaps ? '1' : '0');
    }
  }
  return text;
}
