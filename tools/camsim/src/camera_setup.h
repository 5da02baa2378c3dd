// A camera's setup sections and the gnz_api commands that read and change them.
#pragma once

#include "camsim/fleet.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace camsim {

// The setup a camera starts with: every section the control client queries,
// with values for this camera (its ports, a unique MAC address) and the
// options (model, audio, frame rate), then options.setupOverrides on top.
Setup defaultSetup(const FleetOptions& options, const Clip& clip, int index, uint16_t httpPort,
                   uint16_t rtspPort);

// What a command did besides its reply.
struct CommandEffects {
  bool autofocus = false;            // "set_setup.video.af&af_cmd=oneshot"
  std::vector<std::string> outOper;  // out_oper values written, in order
};

// A gnz_api command as the camera's CGI server reads its query, decoding it
// as an HTML form is decoded: the request target ends at a '#', '&' splits
// the pairs and the first '=' of a pair ends its key; in the command name,
// the keys and the values '+' is a space and %XX (hex of either case) is the
// byte XX (a '%' without two hex digits stays as it is). A pair without
// '=' is left out.
struct DecodedCommand {
  std::string name;                                        // "set_setup.video.install"
  std::vector<std::pair<std::string, std::string>> pairs;  // the pairs after it, in order
  std::vector<std::string> rawValues;                      // each pair's value as it came (for the form check)
};
DecodedCommand decodeCommand(const std::string& command);

// Runs one gnz_api command (the text after "gnz_api=", decoded as
// decodeCommand reads it) on `setup`, storing the decoded values, and
// returns the reply body: "return_code=0" and, for get_setup, the
// section's key=value lines, each line ended by CR LF; unknown commands and
// sections answer return_code=1f with return_message=unknown.
std::string runCommand(const std::string& command, Setup& setup, CommandEffects& effects);

}  // namespace camsim
