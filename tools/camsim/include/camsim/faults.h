// Fault switches of a simulated camera.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace camsim {

// Each fault changes one behaviour of a camera's CGI or RTSP endpoint. Faults
// that fire "once" fire once per connection, after FleetOptions::faultAfterUnits
// access units of that connection's stream have been sent.
enum class Fault : uint32_t {
  CgiRefuse,         // cgi-refuse: CGI listener closed, connect() is refused
  CgiSilent,         // cgi-silent: accept, read and ignore, never answer
  CgiGarbage,        // cgi-garbage: answer binary bytes without a blank line, then close
  CgiCloseEarly,     // cgi-close-early: read the request, close without answering
  CgiPartialHeader,  // cgi-partial-header: send part of a status line and header, then close
  CgiUnauthorized,   // cgi-401: answer 401 whatever the credentials
  RtspRefuse,        // rtsp-refuse: RTSP listener closed, connect() is refused
  RtspStallDescribe, // rtsp-stall-describe: never answer DESCRIBE (nor anything after it)
  RtspStallSetup,    // rtsp-stall-setup: never answer SETUP (nor anything after it)
  RtspStallPlay,     // rtsp-stall-play: never answer PLAY (nor anything after it)
  RtspStallStream,   // rtsp-stall-stream: answer PLAY, then send nothing
  RtspSequenceGap,   // rtsp-seq-gap: skip one video sequence number, once
  RtspBadMagic,      // rtsp-bad-magic: one interleaved frame starts with '#' instead of '$', once
  RtspOversize,      // rtsp-oversize: one access unit of more than 2 MiB, as FU-A, once
  RtspCloseMidFrame, // rtsp-close-mid-frame: close the connection inside an interleaved frame, once
  RtspSplit,         // rtsp-split: everything is written a few bytes at a time, with pauses
  RtspUnauthorized,  // rtsp-401: answer every request with 401
  CgiKeepInstallMode,  // cgi-keep-install-mode: set_setup.video.install keeps install_mode and
                       // answers with the section restated unchanged
  Count
};

// A set of faults; a plain value type.
class FaultSet {
 public:
  FaultSet() = default;
  explicit FaultSet(uint32_t bits) : bits_(bits) {}
  FaultSet(std::initializer_list<Fault> faults) {
    for (Fault f : faults) set(f);
  }

  bool has(Fault f) const { return (bits_ >> static_cast<uint32_t>(f)) & 1u; }
  FaultSet& set(Fault f) { bits_ |= 1u << static_cast<uint32_t>(f); return *this; }
  FaultSet& clear(Fault f) { bits_ &= ~(1u << static_cast<uint32_t>(f)); return *this; }
  bool empty() const { return bits_ == 0; }
  uint32_t bits() const { return bits_; }
  bool operator==(const FaultSet& o) const { return bits_ == o.bits_; }
  bool operator!=(const FaultSet& o) const { return bits_ != o.bits_; }

 private:
  uint32_t bits_ = 0;
};

// The command-line name of a fault ("cgi-refuse", ...).
const char* faultName(Fault f);

// Looks a name up; returns false for an unknown name.
bool parseFault(const std::string& name, Fault& out);

// All faults in declaration order.
std::vector<Fault> allFaults();

}  // namespace camsim
