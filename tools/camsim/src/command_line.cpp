/*
 * Turns the program's arguments into a CommandLine. parseCommandLine walks argv and sets plain
 * flags itself. Each option that takesValue lists is handed, with the argument after it, to
 * takeValued. The result is an empty string on success or the message for the first problem, and
 * --help or --version stop the walk at once. Camera numbers are one-based on the command line and
 * stored zero-based.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace camsim {

namespace {

bool parseInt(const std::string& option, const std::string& text, long min, long max, long& value,
              std::string& problem) {
  char* end = nullptr;
  // errno is cleared first because strtol sets it only on overflow, which is how an out-of-range
  // value is told apart from a genuine LONG_MAX.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // Empty text and trailing characters are refused, so "12x" and "" both fail with the allowed
  // range in the message.
  if (text.empty() || *end != '\0' || errno != 0 || v < min || v > max) {
    problem = option + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
              ", not '" + text + "'";
    return false;
  }
  value = v;
  return true;
}

bool parseNumber(const std::string& option, const std::string& text, double min, double max, double& value,
                 std::string& problem) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The range test is negated so that NaN, which fails every comparison, is refused too. Overflow
  // gives HUGE_VAL, which is out of range.
  if (text.empty() || *end != '\0' || !(v >= min && v <= max)) {
    problem = option + " needs a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
              text + "'";
    return false;
  }
  value = v;
  return true;
}

// One option that takes a value; false with `problem` set when it cannot be read.
bool takeValued(const std::string& arg, const std::string& text, CommandLine& result, std::string& problem) {
  FleetOptions& options = result.fleet;
  long whole = 0;
  if (arg == "--cameras") {
    if (!parseInt(arg, text, 1, 4096, whole, problem)) return false;
    options.cameras = static_cast<int>(whole);
  } else if (arg == "--clip") {
    options.clipPath = text;
  } else if (arg == "--fps") {
    // Returns at once, because parseNumber writes options.fps itself on success.
    return parseNumber(arg, text, 1, 240, options.fps, problem);
  } else if (arg == "--user") {
    options.username = text;
  } else if (arg == "--password") {
    options.password = text;
  } else if (arg == "--model") {
    options.model = text;
  } else if (arg == "--motion-period") {
    if (!parseInt(arg, text, 0, 86'400'000, whole, problem)) return false;
    options.motionPeriodMs = static_cast<int>(whole);
    // The on-time is two fifths of the period, e.g. 10000 ms gives 4000 ms. The product stays
    // within int at the allowed maximum.
    options.motionOnMs = options.motionPeriodMs * 2 / 5;
  } else if (arg == "--alarm-period") {
    if (!parseInt(arg, text, 0, 86'400'000, whole, problem)) return false;
    options.alarmPeriodMs = static_cast<int>(whole);
  } else if (arg == "--fault") {
    // Takes NAME or NAME=CAMERA. Without '=' the whole text is the name, and the rule's camera
    // keeps its default.
    size_t eq = text.find('=');
    FaultRule rule;
    if (!parseFault(text.substr(0, eq), rule.fault)) {
      problem = "unknown fault '" + text.substr(0, eq) + "'";
      return false;
    }
    if (eq != std::string::npos) {
      if (!parseInt(arg, text.substr(eq + 1), 1, 4096, whole, problem)) return false;
      // Camera numbers are one-based on the command line, so 1 is stored as 0.
      rule.camera = static_cast<int>(whole) - 1;
    }
    options.faults.push_back(rule);
  } else if (arg == "--fault-after") {
    if (!parseInt(arg, text, 0, 1'000'000, whole, problem)) return false;
    options.faultAfterUnits = static_cast<uint32_t>(whole);
  } else if (arg == "--packetization") {
    // Each --packetization replaces the earlier list. Example: "a,b" yields "a" then "b"; a
    // trailing comma or empty text passes an empty name to the parser.
    options.packetizations.clear();
    for (size_t at = 0; at <= text.size();) {
      size_t comma = text.find(',', at);
      if (comma == std::string::npos) comma = text.size();
      Packetization packetization;
      if (!parsePacketization(text.substr(at, comma - at), packetization)) {
        problem = "unknown packetization '" + text.substr(at, comma - at) + "'";
        return false;
      }
      options.packetizations.push_back(packetization);
      at = comma + 1;
    }
  } else if (arg == "--framing") {
    // The list is handled the same way as for --packetization.
    options.framings.clear();
    for (size_t at = 0; at <= text.size();) {
      size_t comma = text.find(',', at);
      if (comma == std::string::npos) comma = text.size();
      Framing framing;
      if (!parseFraming(text.substr(at, comma - at), framing)) {
        problem = "unknown framing '" + text.substr(at, comma - at) + "'";
        return false;
      }
      options.framings.push_back(framing);
      at = comma + 1;
    }
  } else if (arg == "--second-clip") {
    options.secondClipPath = text;
  } else if (arg == "--setup") {
    const size_t colon = text.find(':'), eq = text.find('=');
    // Both section and key must be non-empty: the ':' cannot come first, and '=' must be at least
    // two characters after it. Example: "video.install:install_mode=wall". The value may be empty
    // and may contain further ':' or '='.
    if (colon == 0 || colon == std::string::npos || eq == std::string::npos || eq < colon + 2) {
      problem = "--setup takes SECTION:KEY=VALUE, not '" + text + "'";
      return false;
    }
    // A repeated SECTION:KEY keeps the last value.
    options.setupOverrides[text.substr(0, colon)][text.substr(colon + 1, eq - colon - 1)] = text.substr(eq + 1);
  } else if (arg == "--session-timeout" || arg == "--digest" || arg == "--stale-every" ||
             arg == "--server-requests") {
    // VALUE[=CAMERA]: for one camera (its number), or for every camera.
    const size_t eq = text.find('=');
    // -1 stands for every camera.
    int camera = -1;
    if (eq != std::string::npos) {
      if (!parseInt(arg, text.substr(eq + 1), 1, 4096, whole, problem)) return false;
      camera = static_cast<int>(whole) - 1;
    }
    CameraRules* rule = nullptr;
    // Options for the same camera, or for none, share one CameraRules entry. For example, --digest
    // and --session-timeout for camera 2 end up together.
    for (CameraRules& existing : options.rules) {
      if (existing.camera == camera) rule = &existing;
    }
    if (rule == nullptr) {
      options.rules.push_back(CameraRules());
      // The pointer is taken after push_back, so it stays valid for the rest of this call.
      rule = &options.rules.back();
      rule->camera = camera;
    }
    const std::string value = text.substr(0, eq);
    if (arg == "--digest") {
      if (!parseDigestMode(value, rule->digest)) {
        problem = "unknown login '" + value + "' (basic, md5, md5-noqop, sha256, sha256-noqop)";
        return false;
      }
    } else {
      // The value is the part before '='; the three timing options share this range.
      if (!parseInt(arg, value, 1, 86'400'000, whole, problem)) return false;
      int& field = arg == "--session-timeout" ? rule->sessionTimeoutS
                   : arg == "--stale-every"   ? rule->staleEvery
                                              : rule->serverRequestMs;
      field = static_cast<int>(whole);
    }
  } else if (arg == "--ports-file") {
    result.portsFile = text;
  } else if (arg == "--camera-options") {
    result.cameraOptionsFile = text;
  } else if (arg == "--drain") {
    return parseNumber(arg, text, 0, 60, result.drain, problem);
  } else {  // --duration
    return parseNumber(arg, text, 0.001, 1e7, result.duration, problem);
  }
  return true;
}

bool takesValue(const std::string& arg) {
  static const char* const valued[] = {"--cameras", "--clip",         "--fps",         "--user",   "--password",
                                       "--model",   "--motion-period", "--alarm-period", "--fault", "--fault-after",
                                       "--packetization", "--framing", "--second-clip", "--setup",  "--ports-file",
                                       "--drain",   "--duration", "--camera-options",
                                       "--session-timeout", "--digest", "--stale-every", "--server-requests"};
  for (const char* name : valued) {
    if (arg == name) return true;
  }
  return false;
}

}  // namespace

std::string parseCommandLine(int argc, const char* const* argv, CommandLine& result) {
  // Cleared so that a missing --cameras is detected and no clip path carries over.
  result.fleet.cameras = 0;
  result.fleet.clipPath.clear();
  std::string problem;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // --help and --version return before later arguments are read, so a bad option after them is
    // not reported.
    if (arg == "--help" || arg == "-h") {
      result.help = true;
      return "";
    } else if (arg == "--version") {
      result.version = true;
      return "";
    } else if (arg == "--audio") {
      result.fleet.audio = true;
    } else if (arg == "--no-audio") {
      result.fleet.audio = false;
    } else if (arg == "--lenient") {
      result.fleet.lenient = true;
    } else if (takesValue(arg)) {
      // The next argument is taken as the value even if it starts with "--".
      if (i + 1 >= argc) return arg + " needs a value";
      if (!takeValued(arg, argv[++i], result, problem)) return problem;
    } else {
      return "unknown option '" + arg + "'";
    }
  }
  if (result.fleet.cameras == 0) return "--cameras is required";
  // This runs after the loop because --cameras may come after --fault. Stored cameras are
  // zero-based, so camera N fails when N exceeds the camera count.
  for (const FaultRule& rule : result.fleet.faults) {
    if (rule.camera >= result.fleet.cameras) {
      return "--fault " + std::string(faultName(rule.fault)) + "=" + std::to_string(rule.camera + 1) +
             " names camera " + std::to_string(rule.camera + 1) + ", but --cameras runs " +
             std::to_string(result.fleet.cameras);
    }
  }
  return "";
}

}  // namespace camsim
