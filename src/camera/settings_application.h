// The mapping between the host's image, stream, motion and audio settings and
// the camera's setup keys.
//
// Apply: a host Device element becomes stored values (initial) or camera keys
// in `pendingChanges` (a change to a running camera). Read back: the key/value
// pairs of every camera reply are stored in the host's scale.
#pragma once

#include <string>

#include "camera/setup_map.h"
#include "media/pixelpro_camera.h"

class TiXmlElement;

// Any element may be null. Returns true when a value that the capability
// report shows was replaced. Restarts the stream whenever `codec` holds an
// Encoder element.
bool applySettings(pixelproCamera& camera, const TiXmlElement* audio, const TiXmlElement* video,
                   const TiXmlElement* codec, bool initial, bool steppedRateModel, bool captureModeKnown,
                   setupMap& pendingChanges);

// Stores the camera's current values from one reply; absent keys leave their
// fields unchanged.
void readCameraSetup(pixelproCamera& camera, const setupSection& reply, bool steppedRateModel,
                     bool captureModeKnown);

// The motion grid text of a window: one character per cell, "1" where the
// window overlaps the cell; 9 x 16 cells with the capture-mode flag, else 8 x 12.
std::string motionGridText(const motionWindow& window, bool captureModeKnown);
