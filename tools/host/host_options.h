// Command-line options of varnholt-host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct cameraOption {
  uint32_t number = 0;
  std::string username;
  std::string password;
  std::string address;
  uint16_t port = 80;
  std::string name;  // the camera's name in the host: "camera N" unless --camera gives one
};

// A command document to send through Write at a moment of the run.
struct timedCommand {
  enum class action { write, autofocus, relay, record };
  double atSeconds = 0;
  action what = action::write;
  std::string document;     // --write: the file's XML text
  std::string label;        // what the status output calls it
  uint32_t camera = 0;      // the camera it addresses; 0 for --write
  double holdSeconds = 2;   // --relay and --record: how long the hold lasts
  bool relay() const { return what == action::relay; }  // its reports are relay events
};

// The document a timed command sends through Write when the system clock
// reads `nowUnixSeconds`: the file's text for --write; for the others one
// Device element in the command envelope (its Devices element's ID is the
// plug-in's type word, from Load's reply), relay and record holds ending at
// now + the hold rounded to whole seconds.
std::string commandDocument(const timedCommand& command, long long nowUnixSeconds, uint32_t typeWord);

// The exit status of varnholt-host.
enum exitStatus : int {
  exitDelivered = 0,     // every camera delivered video (or --help, --version)
  exitRunError = 1,      // the run failed: output folder, plug-in, Load or Open
  exitUsage = 2,         // the command line or a document it names cannot work
  exitSilentCamera = 3,  // the run ended, but some camera never delivered video
};

struct options {
  std::string plugin;
  std::string configFile;
  std::string settingsFile;  // copied to the output folder as the plug-in's settings file before Open
  std::vector<cameraOption> cameras;
  std::string outputDir = "host-out";
  double durationSeconds = 0;  // 0: until Ctrl-C or SIGTERM
  int secondsPerConnect = -1;  // -1: leave the plug-in's setting alone
  std::vector<timedCommand> commands;
  bool discard = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Parses argv. Returns an empty string on success, else a one-line reason.
std::string parseOptions(int argc, char** argv, options& result);

// The cameras of a configuration document or settings file: number, name
// (of Video/Input, "Camera" when it has none, as the plug-in names it) and
// address of every Device element; empty when the text does not parse.
std::vector<cameraOption> camerasOfDocument(const std::string& text);

// Refuses a relay, record or autofocus command for a camera that is not
// among `cameras`. Empty when every command addresses a configured camera.
std::string checkCommands(const std::vector<timedCommand>& commands, const std::vector<cameraOption>& cameras);

// Builds the configuration document for --camera options; the Devices
// element's ID is the plug-in's type word, from Load's reply.
std::string cameraConfiguration(const std::vector<cameraOption>& cameras, uint32_t typeWord);

extern const char* const usageText;
// The release version, from the build's project version.
extern const char* const versionText;

}  // namespace host
