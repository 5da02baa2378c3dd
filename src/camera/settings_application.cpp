#include "camera/settings_application.h"

#include <tinyxml.h>

bool applySettings(pixelproCamera&, const TiXmlElement*, const TiXmlElement*, const TiXmlElement*, bool, bool, bool,
                   setupMap&) {
  return false;
}

void readCameraSetup(pixelproCamera&, const setupSection&, bool, bool) {}

std::string motionGridText(const motionWindow&, bool) { return std::string(); }
