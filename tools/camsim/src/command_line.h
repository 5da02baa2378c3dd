// camsim's command line: the fleet's options and what the program itself
// does with them (ports file, duration, drain), read without side effects so
// that a test can reach every option.
#pragma once

#include "camsim/fleet.h"

#include <string>

namespace camsim {

struct CommandLine {
  FleetOptions fleet;       // cameras 0 and no clip until the options name them
  std::string portsFile;    // --ports-file; empty: none
  std::string cameraOptionsFile;  // --camera-options: varnholt-host's --camera options; empty: none
  double duration = 0;      // --duration seconds; 0: until a signal
  double drain = 0;         // --drain seconds
  bool help = false;        // --help or -h: print the usage, nothing else
  bool version = false;     // --version: print the version, nothing else
};

// Reads argv[1..argc). Empty on success (--help and --version end the reading
// where they stand), else why the command line cannot work (a usage error:
// --cameras is required, a --fault names a camera among them). The clip
// beside the program is the caller's to find.
std::string parseCommandLine(int argc, const char* const* argv, CommandLine& result);

}  // namespace camsim
