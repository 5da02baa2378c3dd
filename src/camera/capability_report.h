// The camera's inputs, current image settings, stream channels, motion
// windows and audio channel, added below the Audio, Video and Codec elements
// of the device's report.
#pragma once

#include "media/pixelpro_camera.h"

class TiXmlElement;

// Appends, from the camera's settings and session state as they are now:
//  - under `audio`: Input (Number, Name) with a copy of the audio schedule;
//  - under `video`: Input (Number, Name and the five image values, -1 where
//    unknown) with copies of the OSD, DigPTZ and Schedule elements, Motion
//    (PreMotion, PostMotion), Mirror when a mirror mode is known, and Focus
//    when the camera has a motorized lens;
//  - under `codec`: Encoder (Number, Running) with the video Channel and its
//    reported motion windows, and the AudioChannel.
// Copied elements are reported only when the camera holds one. Sends nothing.
void buildCapabilityReport(const pixelproCamera& camera, TiXmlElement& audio, TiXmlElement& video,
                           TiXmlElement& codec);
