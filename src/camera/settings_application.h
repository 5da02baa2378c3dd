// The mapping between the host's image, stream, motion and audio settings and
// the camera's setup keys.
//
// Apply: a host Device element becomes stored values (initial) or camera keys
// in `pendingChanges` (a change to a running camera). Read back: the key/value
// pairs of every camera reply are stored in the host's scale.
//
// Numbers. Integer attributes are read with the one host integer reader
// (readHostInteger: leading white space, optional sign, decimal digits,
// anything after the digits ignored; no digit at all, or a value outside the
// 32-bit range, means "not an integer"), and camera values as atoi reads them
// (no digit gives 0; a number beyond the 32-bit range saturates at INT32_MIN
// or INT32_MAX). Every conversion is computed in
// 64 bits: a value written to the camera is the exact decimal result, and a
// value stored in a 32-bit field saturates at the 32-bit bounds.
//
// All functions run on the processing thread.
#pragma once

#include <string>

#include "camera/setup_map.h"
#include "media/pixelpro_camera.h"

class TiXmlElement;

// Applies the Audio, Video and Codec children of a host Device element; any
// of them may be null. With `initial` the values are stored in `camera`;
// otherwise the camera keys of the values that must change are added to
// `pendingChanges` (group -> key -> value text), and only the names, the
// copied elements, pre- and post-motion and video enabled are stored at once.
// `steppedRateModel` selects the camera's quality and frame-rate keys,
// `captureModeKnown` (the camera's capture mode is 0 or more) the 16 x 9
// motion grid instead of 12 x 8.
//
// Returns true when a value that the capability report shows was replaced: an
// audio Input, a camera name, a copied element, a Motion child of the video
// Input, or the channel's Enabled. Restarts the stream (full reset) whenever
// `codec` holds an Encoder element.
bool applySettings(pixelproCamera& camera, const TiXmlElement* audio, const TiXmlElement* video,
                   const TiXmlElement* codec, bool initial, bool steppedRateModel, bool captureModeKnown,
                   setupMap& pendingChanges);

// Stores the camera's current values from one reply; absent keys leave their
// fields unchanged. Keys that are not settings (return_code, section names and
// the like) are ignored. An "rtspport" outside 1 to 65535 is ignored.
//
// An area text is read as whole rows of the grid's width (16 columns with the
// capture-mode flag, else 12); characters of an incomplete last row are
// ignored, and a text without a "1" in its whole rows (including one shorter
// than a row) gives the empty window left 10,000, top 10,000, right 0,
// bottom 0.
void readCameraSetup(pixelproCamera& camera, const setupSection& reply, bool steppedRateModel,
                     bool captureModeKnown);

// The motion grid text of a window: one character per cell, row by row from
// the top, "1" where the window overlaps the cell, else "0"; 9 x 16 cells with
// the capture-mode flag, else 8 x 12. Any coordinates are accepted.
std::string motionGridText(const motionWindow& window, bool captureModeKnown);
