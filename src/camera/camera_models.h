// The camera family's model list and capability limits: which models choose
// their frame rate from a fixed list of steps, the step lists of the two
// bases, the resolutions reported for a capture mode and base, and the
// mirror modes.
#pragma once

#include <cstdint>
#include <string>

// True when `model` is, byte for byte, one of the 13 stepped-frame-rate
// models. No prefix matching, no case folding; an empty text is not a model.
bool isSteppedRateModelName(const std::string& model);

// The frame-rate step list (text, as written into the settings document) of
// the 25 frames-per-second base when `rate50Hz`, else of the 30 base.
const char* frameRateSteps(bool rate50Hz);

struct resolutionEntry {
  const char* name;
  int32_t width;
  int32_t height;
};

// The capture mode's largest resolution (modes 0, 2 and 3), or null for every
// other mode, -1 (unknown) included.
const resolutionEntry* captureModeResolution(int32_t captureMode);

constexpr int standardResolutionCount = 8;

// The i-th standard resolution (0 to 7, in report order) for the base: "4CIF"
// and "CIF" are 576 and 288 lines high on the 25 base, 480 and 240 on the 30.
resolutionEntry standardResolution(int index, bool rate50Hz);

// The camera's mirror_mode text of the host's Mirror Value: 1 "h_mirror",
// 2 "v_mirror", 3 "hv_mirror", any other value "none".
const char* mirrorModeText(int32_t value);
// The host's Mirror Value of a mirror_mode text: the inverse of
// mirrorModeText, 0 for any text it does not give for 1 to 3.
int mirrorModeValue(const std::string& mode);
