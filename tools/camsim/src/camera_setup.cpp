/*
 * Keeps a simulated camera's settings as named sections of key=value pairs and serves the gnz_api
 * get_setup and set_setup commands on them. defaultSetup builds the starting sections from the
 * fleet options and the clip. decodeCommand splits a command into its name and form-decoded pairs.
 * runCommand finds the section, stores any set values and builds the reply body. Effects the
 * caller must act on, such as an autofocus request or out_oper writes, are handed back through
 * CommandEffects and are not carried out here.
 */
#include "camera_setup.h"

#include <cmath>
#include <cstdio>

namespace camsim {

namespace {

constexpr int kMotionCells = 9 * 16;  // the grid of a camera with a capture mode

// Formats with %g, so 25 becomes "25" and 12.5 becomes "12.5", with no trailing zeros.
std::string text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The wire names of a section that differ from the name it is kept under.
std::string sectionOf(const std::string& wireName) {
  // Only video.ctl.codec is renamed, so a get or set on it reaches the video.codec section; any
  // other name passes through unchanged.
  return wireName == "video.ctl.codec" ? "video.codec" : wireName;
}

const char kOk[] = "return_code=0\r\n";
const char kUnknown[] = "return_code=1f\r\nreturn_message=unknown\r\n";

// Gives the value of one hex digit, or -1 for any other character, which formDecode uses to copy a
// malformed escape unchanged.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string formDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Example: "a+b%41%zz" decodes to "a bA%zz"; %zz has no hex digits, so its three bytes are
  // copied one by one.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

DecodedCommand decodeCommand(const std::string& command) {
  // Everything from the first '#' on is dropped before splitting; with no '#', find returns npos
  // and the whole command is kept.
  const std::string query = command.substr(0, command.find('#'));
  DecodedCommand decoded;
  size_t amp = query.find('&');
  decoded.name = formDecode(query.substr(0, amp));
  while (amp != std::string::npos) {
    size_t next = query.find('&', amp + 1);
    // For the last pair next is npos, which substr takes as "to the end"; otherwise the length
    // stops just before the next '&'.
    std::string item = query.substr(amp + 1, next == std::string::npos ? next : next - amp - 1);
    size_t eq = item.find('=');
    amp = next;
    // A pair with no '=' is skipped, and amp has already moved on, so the loop still advances. A
    // pair with an empty key is kept here and dropped later by runCommand.
    if (eq == std::string::npos) continue;
    std::string rawValue = item.substr(eq + 1);
    decoded.pairs.emplace_back(formDecode(item.substr(0, eq)), formDecode(rawValue));
    // rawValues stays index-aligned with pairs and holds each value before decoding.
    decoded.rawValues.push_back(std::move(rawValue));
  }
  return decoded;
}

Setup defaultSetup(const FleetOptions& options, const Clip& clip, int index, uint16_t httpPort,
                   uint16_t rtspPort) {
  // A frame rate of zero or below falls back to 25.
  double fps = options.fps > 0 ? options.fps : 25;
  // Example: 25 fps gives 50, and 50 % 25 is 0, so ff_mode is "50"; 30 fps gives 60, remainder 10,
  // so ff_mode is "60".
  bool base25 = std::lround(fps * 2) % 25 == 0;  // 12.5, 25, 50 ...
  std::string resolution = clip.width > 0
                               ? std::to_string(clip.width) + "x" + std::to_string(clip.height)
                               : "1920x1080";
  // The low three bytes come from the camera index, e.g. index 258 ends in 00:01:02.
  char mac[32];
  std::snprintf(mac, sizeof mac, "02:43:53:%02X:%02X:%02X", (index >> 16) & 0xFF,
                (index >> 8) & 0xFF, index & 0xFF);

  Setup s;
  s["video.install"] = {{"install_mode", "ceiling"}, {"capture_mode", "0"},
                        {"ff_mode", base25 ? "50" : "60"}};
  s["video.camera"] = {{"img_bright", "15"}, {"img_contrast", "15"}, {"img_color", "15"},
                       {"img_hue", "15"},    {"img_sharp", "7"}};
  s["video.codec"] = {{"codec0", "h264"},     {"resolution0", resolution},
                      {"fps0", text(fps)},     {"bitavr0", "6400"},
                      {"codec1", "h264"},     {"resolution1", "320x240"},
                      {"fps1", text(fps)},     {"mirror_mode", "none"}};
  s["video.af.capability"] = {{"mfz", "1"}};
  s["audio.setup"] = {{"audioon", options.audio ? "yes" : "no"}, {"audio_codec", "g711u"}};
  s["event.alarm_port"] = {{"in_enable", "no"}, {"in_type", "no"}, {"out_oper", "useroff"}};
  auto& motion = s["event.motion"];
  // There are four motion areas. Area 0 has '1' in every cell, and the other three start with all
  // '0'.
  for (int i = 0; i < 4; ++i) {
    motion["sensitivity" + std::to_string(i)] = "15";
    motion["area" + std::to_string(i)] = std::string(kMotionCells, i == 0 ? '1' : '0');
  }
  s["network.service"] = {{"httpport", std::to_string(httpPort)},
                          {"rtspport", std::to_string(rtspPort)}};
  s["network.upnp"] = {{"upnp_enable", "no"}, {"upnp_name", "camsim-" + std::to_string(index)}};
  s["system.info"] = {{"brand", "camsim"}, {"hwver", options.model},
                      {"macaddr", mac},    {"swver", "2.1.0"}};

  // Overrides are applied last with operator[], so they replace default values and can add keys or
  // whole sections that runCommand will then answer for.
  for (const auto& [section, keys] : options.setupOverrides)
    for (const auto& [key, value] : keys) s[section][key] = value;
  return s;
}

std::string runCommand(const std::string& command, Setup& setup, CommandEffects& effects) {
  static const std::string kGet = "get_setup.";
  static const std::string kSet = "set_setup.";

  // The prefix tests run on the raw command. The decoded name still begins with the prefix because
  // the prefix holds no '+' or '%', so the substr after it is in range.
  if (command.compare(0, kGet.size(), kGet) == 0) {
    auto it = setup.find(sectionOf(decodeCommand(command).name.substr(kGet.size())));
    if (it == setup.end()) return kUnknown;
    std::string body = kOk;
    for (const auto& [key, value] : it->second) body += key + "=" + value + "\r\n";
    return body;
  }

  if (command.compare(0, kSet.size(), kSet) == 0) {
    DecodedCommand decoded = decodeCommand(command);
    std::string section = sectionOf(decoded.name.substr(kSet.size()));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto& pair : decoded.pairs)
      if (!pair.first.empty()) pairs.push_back(std::move(pair));
    // video.af has no stored section. The command acts only through effects and answers with just
    // the return code, whatever keys it carries.
    if (section == "video.af") {
      for (const auto& [key, value] : pairs)
        if (key == "af_cmd" && value == "oneshot") effects.autofocus = true;
      return kOk;
    }
    auto it = setup.find(section);
    // An unknown section returns before any value is written, so a failed set leaves the setup
    // unchanged.
    if (it == setup.end()) return kUnknown;
    for (const auto& [key, value] : pairs) {
      it->second[key] = value;
      // Every write of out_oper is recorded, so a repeated key gives several entries in
      // effects.outOper while the stored value ends up as the last one.
      if (section == "event.alarm_port" && key == "out_oper") effects.outOper.push_back(value);
    }
    // The answer restates the section as it now stands, so the client learns
    // the values the camera actually took.
    std::string body = kOk;
    for (const auto& [key, value] : it->second) body += key + "=" + value + "\r\n";
    return body;
  }

  return kUnknown;
}

}  // namespace camsim
