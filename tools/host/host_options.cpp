/*
 * Turns the command line into an options value and builds the XML documents the host sends to the
 * plug-in. parseOptions walks argv once, passing --camera values to parseCamera and the four timed
 * options to parseTimed, then demands exactly one camera source unless --help or --version was
 * given. camerasOfDocument reads cameras back out of a configuration or settings document,
 * checkCommands matches timed commands against those cameras, and cameraConfiguration and
 * commandDocument write the documents, putting the caller's type word into the Devices element's
 * ID.
 */
#include "host_options.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <tinyxml.h>

namespace host {

const char* const usageText =
    "usage: varnholt-host [options]\n"
    "\n"
    "Loads the camera plug-in as a video-management server does, configures cameras,\n"
    "and records what the plug-in delivers.\n"
    "\n"
    "  --plugin PATH              the plug-in library (default: the one built beside this program)\n"
    "  --camera N[,NAME]=USER:PASS@HOST[:PORT]\n"
    "                             a camera (repeatable); N is the device number 1 to 256,\n"
    "                             NAME its name in the plug-in's log lines (default \"camera N\"),\n"
    "                             HOST an IPv4 address or a host name (PASS may be empty: \"USER:@HOST\")\n"
    "  --config FILE              a configuration document to send instead of --camera\n"
    "  --settings FILE            start from this settings file instead: it becomes Varnholt.xml\n"
    "                             in the output folder, the plug-in reads it at Open, and no\n"
    "                             configuration document is sent\n"
    "  --output DIR               where recordings, events, log and settings go (default host-out)\n"
    "  --duration SECONDS         run this long; 0 (the default) runs until Ctrl-C or SIGTERM\n"
    "  --seconds-per-connect N    least seconds between two connection attempts of a camera\n"
    "  --relay AT:N[:HOLD]        at AT seconds hold camera N's relay for HOLD seconds (default 2)\n"
    "  --record AT:N[:HOLD]       at AT seconds ask camera N to flag frames for recording\n"
    "  --autofocus AT:N           at AT seconds trigger camera N's one-shot autofocus\n"
    "  --write AT:FILE            at AT seconds send the command document FILE through Write\n"
    "  --discard                  count frames without writing them\n"
    "  --quiet                    no status output while running\n"
    "  --version                  print the release version\n"
    "  --help                     this text\n"
    "\n"
    "The plug-in keeps its settings file Varnholt.xml in the output folder. On a terminal a\n"
    "table shows each camera's state (streaming, lost, refused credentials, refused, no answer,\n"
    "unreachable, name not resolved, waiting), since when, its last event and the reason.\n"
    "\n"
    "Exit status: 0 every camera delivered video; 3 the run ended but some camera never\n"
    "delivered video; 1 the run failed (output folder, plug-in); 2 a usage error.\n";

// VARNHOLT_VERSION has to be defined by the build; the file does not compile without it.
const char* const versionText = VARNHOLT_VERSION;

namespace {

// Accepts only a whole non-negative number: "2.5" passes, while "", "2s", "-1" and a value strtod
// reports out of range fail. value may already be overwritten when false is returned.
bool parseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end != nullptr && *end == '\0' && value >= 0;
}

// Bounds are inclusive and the text must be all decimal digits: parseInteger("256", 1, 256, v)
// passes, "257" and "0x10" fail.
bool parseInteger(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// Escapes the five characters that could end or break a quoted XML attribute value;
// cameraConfiguration puts every user-given text through it.
std::string xmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// An address the plug-in can connect to: a host name or dotted IPv4 address
// (letters, digits, '-', '_' and '.'). An IPv6 literal ("[::1]"), a URL or
// text with blanks never resolves to an IPv4 address.
bool reachableAddressForm(const std::string& address) {
  // 253 characters is the longest written-out DNS host name; a longer text is refused before the
  // character scan.
  if (address.size() > 253) return false;
  for (char c : address) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

std::string parseCamera(const std::string& text, cameraOption& camera) {
  size_t equals = text.find('=');
  size_t at = text.rfind('@');
  if (equals == std::string::npos || at == std::string::npos || at < equals) {
    return "--camera wants NUMBER[,NAME]=USER:PASSWORD@HOST[:PORT], got '" + text + "'";
  }
  std::string numberText = text.substr(0, equals);
  size_t comma = numberText.find(',');
  long number = 0;
  // With no comma, substr(0, npos) takes the whole text, so "3=..." parses 3 and the name becomes
  // "camera 3".
  if (!parseInteger(numberText.substr(0, comma), 1, 256, number)) {
    return "camera number must be 1 to 256: '" + text + "'";
  }
  camera.number = static_cast<uint32_t>(number);
  camera.name = comma == std::string::npos ? "camera " + std::to_string(number) : numberText.substr(comma + 1);
  if (camera.name.empty()) return "empty camera name in '" + text + "'";
  std::string credentials = text.substr(equals + 1, at - equals - 1);
  size_t colon = credentials.find(':');
  if (colon == std::string::npos) {
    return "--camera wants USER:PASSWORD before '@' (\"USER:@HOST\" for an empty password), got '" + text + "'";
  }
  camera.username = credentials.substr(0, colon);
  camera.password = credentials.substr(colon + 1);
  std::string endpoint = text.substr(at + 1);
  // Checked before the port split, since the colons of an IPv6 form would otherwise be taken for a
  // port separator.
  if (endpoint.find_first_of("[]") != std::string::npos) {
    return "camera address '" + endpoint + "' is an IPv6 form; the plug-in connects over IPv4 only, in '" + text + "'";
  }
  // Without a colon the port keeps cameraOption's default of 80.
  size_t portColon = endpoint.rfind(':');
  if (portColon != std::string::npos) {
    long port = 0;
    if (!parseInteger(endpoint.substr(portColon + 1), 1, 65535, port)) return "bad port in '" + text + "'";
    camera.port = static_cast<uint16_t>(port);
    endpoint = endpoint.substr(0, portColon);
  }
  if (endpoint.empty()) return "missing host in '" + text + "'";
  if (!reachableAddressForm(endpoint)) {
    return "camera address '" + endpoint + "' is neither an IPv4 address nor a host name (the plug-in connects "
           "over IPv4 only), in '" + text + "'";
  }
  camera.address = endpoint;
  return "";
}

// Splits "a:b:c" into at most `most` fields.
std::vector<std::string> fields(const std::string& text, size_t most) {
  // Cuts at no more than most-1 colons and leaves the rest, colons included, to the last field:
  // fields("5:C:\cmd.xml", 2) gives "5" and "C:\cmd.xml", and fields("1:2:3:4", 3) gives "1", "2"
  // and "3:4". A text without a colon gives one field.
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < most) {
    size_t colon = text.find(':', start);
    if (colon == std::string::npos) break;
    parts.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The wrapping the autofocus, relay and record documents share: one Device of number camera inside
// a Devices element whose ID is the type word.
std::string commandEnvelope(uint32_t typeWord, long camera, const std::string& body) {
  return "<Halden><Devices ID=\"" + std::to_string(typeWord) + "\"><Device Number=\"" + std::to_string(camera) +
         "\">" + body + "</Device></Devices></Halden>";
}

std::string parseTimed(const std::string& kind, const std::string& text, timedCommand& command) {
  // --write keeps everything after AT as the file name; the others take AT, the camera number and
  // an optional hold.
  std::vector<std::string> parts = fields(text, kind == "--write" ? 2 : 3);
  if (parts.size() < 2) {
    // The forms --help gives.
    const char* form = kind == "--write" ? "AT:FILE" : kind == "--autofocus" ? "AT:N" : "AT:N[:HOLD]";
    return kind + " wants " + form + ", got '" + text + "'";
  }
  if (!parseNumber(parts[0], command.atSeconds)) return "bad time in " + kind + " '" + text + "'";
  if (kind == "--write") {
    // The file is read whole and in binary, here at parse time, so the document is sent exactly as
    // the file held it when the options were parsed.
    std::ifstream in(parts[1], std::ios::binary);
    if (!in) return "cannot read command document '" + parts[1] + "'";
    std::stringstream content;
    content << in.rdbuf();
    command.document = content.str();
    command.label = "write " + parts[1];
    return "";
  }
  long camera = 0;
  if (!parseInteger(parts[1], 1, 256, camera)) return "bad camera number in " + kind + " '" + text + "'";
  command.camera = static_cast<uint32_t>(camera);
  // Without a third field holdSeconds keeps its default of 2.
  if (parts.size() == 3 && !parseNumber(parts[2], command.holdSeconds)) {
    return "bad hold time in " + kind + " '" + text + "'";
  }
  if (kind == "--autofocus") {
    command.what = timedCommand::action::autofocus;
    command.label = "autofocus camera " + std::to_string(camera);
  } else if (kind == "--relay") {
    command.what = timedCommand::action::relay;
    command.label = "relay camera " + std::to_string(camera);
  } else {
    command.what = timedCommand::action::record;
    command.label = "record camera " + std::to_string(camera);
  }
  return "";
}

}  // namespace

std::string parseOptions(int argc, char** argv, options& result) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    size_t equals = arg.find('=');
    // --camera is kept out of this split: either it stands alone and the next argument is its
    // value, or everything after the nine characters of "--camera=" is its value.
    bool inlineValue = arg.rfind("--", 0) == 0 && equals != std::string::npos && arg.rfind("--camera", 0) != 0;
    if (inlineValue) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    } else if (arg == "--camera" && equals == std::string::npos) {
      // value follows
    } else if (arg.rfind("--camera=", 0) == 0) {
      value = arg.substr(9);
      arg = "--camera";
      inlineValue = true;
    }
    // Yields the inline value when there is one, else consumes the next argument whatever it looks
    // like: "--output --quiet" makes "--quiet" the folder. False only when argv has ended.
    auto next = [&](std::string& out) -> bool {
      if (inlineValue) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      result.help = true;
    } else if (arg == "--discard") {
      result.discard = true;
    } else if (arg == "--version") {
      result.version = true;
    } else if (arg == "--quiet") {
      result.quiet = true;
    } else if (arg == "--plugin" || arg == "--config" || arg == "--settings" || arg == "--output" || arg == "--duration" ||
               arg == "--camera" || arg == "--seconds-per-connect" || arg == "--relay" || arg == "--record" ||
               arg == "--autofocus" || arg == "--write") {
      std::string text;
      if (!next(text)) return arg + " needs a value";
      if (arg == "--plugin") {
        result.plugin = text;
      } else if (arg == "--config") {
        result.configFile = text;
      } else if (arg == "--settings") {
        result.settingsFile = text;
      } else if (arg == "--output") {
        if (text.empty()) return "--output needs a folder";
        result.outputDir = text;
      } else if (arg == "--duration") {
        if (!parseNumber(text, result.durationSeconds)) return "--duration wants seconds, got '" + text + "'";
      } else if (arg == "--seconds-per-connect") {
        long seconds = 0;
        if (!parseInteger(text, 0, 86400, seconds)) return "--seconds-per-connect wants 0 to 86400, got '" + text + "'";
        result.secondsPerConnect = static_cast<int>(seconds);
      } else if (arg == "--camera") {
        cameraOption camera;
        std::string error = parseCamera(text, camera);
        if (!error.empty()) return error;
        // A second --camera with the same number is refused rather than replacing the first.
        for (const cameraOption& other : result.cameras) {
          if (other.number == camera.number) return "camera number " + std::to_string(camera.number) + " given twice";
        }
        result.cameras.push_back(camera);
      } else {
        timedCommand command;
        std::string error = parseTimed(arg, text, command);
        if (!error.empty()) return error;
        result.commands.push_back(command);
      }
    } else {
      return "unknown option '" + std::string(argv[i]) + "' (see --help)";
    }
  }
  // --help and --version need no cameras, so the source check is skipped for them.
  if (result.help || result.version) return "";
  // Each non-empty source counts 1: --camera given twice counts once, but --camera together with
  // --config counts 2 and is refused.
  int sources = !result.cameras.empty() + !result.configFile.empty() + !result.settingsFile.empty();
  if (sources == 0) return "no cameras: give --camera, --config or --settings (see --help)";
  if (sources > 1) return "give one of --camera, --config and --settings";
  return "";
}

std::vector<cameraOption> camerasOfDocument(const std::string& text) {
  std::vector<cameraOption> cameras;
  TiXmlDocument document;
  document.Parse(text.c_str());
  // A document that does not parse yields no cameras, the same as one without Device elements.
  if (document.Error()) return cameras;
  TiXmlHandle root(document.FirstChildElement("Halden"));
  for (TiXmlElement* devices = root.FirstChildElement("Devices").ToElement(); devices != nullptr;
       devices = devices->NextSiblingElement("Devices")) {
    for (TiXmlElement* device = devices->FirstChildElement("Device"); device != nullptr;
         device = device->NextSiblingElement("Device")) {
      int number = 0;
      // A Device without a whole Number from 1 to 256 is skipped silently.
      if (device->QueryIntAttribute("Number", &number) != TIXML_SUCCESS || number < 1 || number > 256) continue;
      cameraOption camera;
      camera.number = static_cast<uint32_t>(number);
      if (const char* address = device->Attribute("ipAddress")) camera.address = address;
      int port = 0;
      // A missing or out-of-range Port leaves the default 80 and a missing ipAddress leaves the
      // address empty; user name and password are not read.
      if (device->QueryIntAttribute("Port", &port) == TIXML_SUCCESS && port > 0 && port < 65536) {
        camera.port = static_cast<uint16_t>(port);
      }
      TiXmlElement* input = TiXmlHandle(device).FirstChildElement("Video").FirstChildElement("Input").ToElement();
      const char* name = input != nullptr ? input->Attribute("Name") : nullptr;
      camera.name = name != nullptr ? name : "Camera";
      cameras.push_back(camera);
    }
  }
  return cameras;
}

std::string commandDocument(const timedCommand& command, long long nowUnixSeconds, uint32_t typeWord) {
  // The plug-in stamps holds against UTC: relay and record holds end HOLD
  // seconds after the moment they are sent.
  const long long until = nowUnixSeconds + static_cast<long long>(command.holdSeconds + 0.5);
  switch (command.what) {
    case timedCommand::action::write:
      return command.document;
    case timedCommand::action::autofocus:
      return commandEnvelope(typeWord, command.camera, "<Video><Input Number=\"0\"><Focus/></Input></Video>");
    case timedCommand::action::relay:
      return commandEnvelope(typeWord, command.camera,
                             "<Trigger><Output Number=\"0\" Time=\"" + std::to_string(until) +
                                 "\" Milliseconds=\"0\" Action=\"1\" Alarm=\"0\" /></Trigger>");
    case timedCommand::action::record:
      return commandEnvelope(typeWord, command.camera,
                             "<Video><Input Number=\"0\" Context=\"0\" Time=\"" + std::to_string(until) +
                                 "\" Milliseconds=\"0\" Action=\"1\" Record=\"0\" /></Video>");
  }
  return command.document;
}

std::string checkCommands(const std::vector<timedCommand>& commands, const std::vector<cameraOption>& cameras) {
  for (const timedCommand& command : commands) {
    // Only --write leaves camera 0; every other timed command got a number from 1 to 256 in
    // parseTimed.
    if (command.camera == 0) continue;
    bool known = false;
    // The first command whose camera is missing ends the check, so only that one is reported.
    for (const cameraOption& camera : cameras) known = known || camera.number == command.camera;
    if (!known) return command.label + ": camera " + std::to_string(command.camera) + " is not configured";
  }
  return "";
}

std::string cameraConfiguration(const std::vector<cameraOption>& cameras, uint32_t typeWord) {
  // Delta and Enabled are fixed at "1"; the number and port are digits that need no escaping,
  // while address, user name, password and name go through xmlEscape.
  std::string text = "<?xml ?><Halden Delta=\"1\"><Devices ID=\"" + std::to_string(typeWord) + "\">";
  for (const cameraOption& camera : cameras) {
    text += "<Device Number=\"" + std::to_string(camera.number) + "\" Enabled=\"1\" ipAddress=\"" +
            xmlEscape(camera.address) + "\" Port=\"" + std::to_string(camera.port) + "\" username=\"" +
            xmlEscape(camera.username) + "\" password=\"" + xmlEscape(camera.password) +
            "\"><Video><Input Number=\"0\" Name=\"" + xmlEscape(camera.name) + "\" /></Video></Device>";
  }
  text += "</Devices></Halden>";
  return text;
}

}  // namespace host
