/*
 * Answers fixed questions about the camera family from constant tables: whether a model name picks
 * its frame rate from steps, the step text of each base, the extra largest resolution of a capture
 * mode, the eight standard resolutions, and the mirror-mode text for a value and back.
 */
#include "camera/camera_models.h"

namespace {

const char* const steppedRateModels[] = {
    "ZN-C2M",   "ZN-C1M",   "ZN-C1",    "ZN-DT2MA", "ZN-DT1MA",  "ZN-DT1A",   "ZN-D2MAP",
    "ZN-D1MAP", "ZN-D1A",   "ZN-B2MAP", "ZN-B1A",   "ZN-DT2MAP", "ZN-DT1MAP",
};

// Indexed by capture mode; a null name marks a mode that adds no resolution of its own.
const resolutionEntry captureModeResolutions[] = {
    {"5M", 2592, 1944},  // capture mode 0
    {nullptr, 0, 0},     // capture mode 1 adds none
    {"3M", 2048, 1536},  // capture mode 2
    {"3M", 2304, 1296},  // capture mode 3
};

}  // namespace

bool isSteppedRateModelName(const std::string& model) {
  for (const char* name : steppedRateModels) {
    if (model == name) return true;
  }
  return false;
}

const char* frameRateSteps(bool rate50Hz) {
  return rate50Hz ? "2.1,2.3,2.5,2.8,3.1,3.6,4.2,5,6.3,8.3,12.5,25" : "2.5,2.7,3,3.3,3.8,4.3,5,6,7.5,10,15,30";
}

const resolutionEntry* captureModeResolution(int32_t captureMode) {
  // Checked before indexing: -1 returns null here, while mode 1 reaches its entry and returns null
  // by its empty name.
  if (captureMode < 0 || captureMode > 3) return nullptr;
  const resolutionEntry& entry = captureModeResolutions[captureMode];
  return entry.name != nullptr ? &entry : nullptr;
}

resolutionEntry standardResolution(int index, bool rate50Hz) {
  switch (index) {
    case 0: return {"1080P", 1920, 1080};
    case 1: return {"SXGA", 1280, 1024};
    case 2: return {"XGA", 1024, 768};
    case 3: return {"720P", 1280, 720};
    case 4: return {"4CIF", 704, rate50Hz ? 576 : 480};
    case 5: return {"VGA", 640, 480};
    case 6: return {"CIF", 352, rate50Hz ? 288 : 240};
    // Index 7 and every index outside 0 to 6, negative ones included, give QVGA.
    default: return {"QVGA", 320, 240};
  }
}

namespace {

// mirror_mode by Mirror Value.
const char* const mirrorModes[] = {"none", "h_mirror", "v_mirror", "hv_mirror"};
constexpr int mirrorModeCount = sizeof mirrorModes / sizeof mirrorModes[0];

}  // namespace

const char* mirrorModeText(int32_t value) {
  return value >= 1 && value < mirrorModeCount ? mirrorModes[value] : mirrorModes[0];
}

int mirrorModeValue(const std::string& mode) {
  // Starts at 1, so "none" and unknown texts both give 0.
  for (int value = 1; value < mirrorModeCount; ++value) {
    if (mode == mirrorModes[value]) return value;
  }
  return 0;
}
