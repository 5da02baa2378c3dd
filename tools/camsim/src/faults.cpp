/*
 * Maps each Fault to its command-line name and back through one table indexed by the enum value.
 * The static_assert stops the build when the table and Fault::Count disagree. allFaults lists
 * every fault in enum order.
 */
#include "camsim/faults.h"

namespace camsim {

namespace {
const char* const kNames[] = {
    "cgi-refuse",          "cgi-silent",        "cgi-garbage",      "cgi-close-early",
    "cgi-partial-header",  "cgi-401",           "rtsp-refuse",      "rtsp-stall-describe",
    "rtsp-stall-setup",    "rtsp-stall-play",   "rtsp-stall-stream", "rtsp-seq-gap",
    "rtsp-bad-magic",      "rtsp-oversize",     "rtsp-close-mid-frame", "rtsp-split",
    "rtsp-401",            "cgi-keep-install-mode",
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Fault::Count),
              "one name per fault");
}  // namespace

const char* faultName(Fault f) {
  auto i = static_cast<size_t>(f);
  // Out-of-range values give "?".
  return i < static_cast<size_t>(Fault::Count) ? kNames[i] : "?";
}

// Exact, case-sensitive match. `out` is left untouched when no name matches.
bool parseFault(const std::string& name, Fault& out) {
  for (size_t i = 0; i < static_cast<size_t>(Fault::Count); ++i) {
    if (name == kNames[i]) {
      out = static_cast<Fault>(i);
      return true;
    }
  }
  return false;
}

std::vector<Fault> allFaults() {
  std::vector<Fault> all;
  for (size_t i = 0; i < static_cast<size_t>(Fault::Count); ++i) all.push_back(static_cast<Fault>(i));
  return all;
}

}  // namespace camsim
