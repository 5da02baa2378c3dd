// The camera's inputs, current image settings, stream channels, motion
// windows and audio channel, added below the Audio, Video and Codec elements
// of the device's report.
#pragma once

#include "media/pixelpro_camera.h"

class TiXmlElement;

void buildCapabilityReport(const pixelproCamera& camera, TiXmlElement& audio, TiXmlElement& video,
                           TiXmlElement& codec);
