// Texts of the RTSP server: the session description and the Transport header.
#pragma once

#include "camsim/clip.h"

#include <string>

namespace camsim {

// SDP of one camera: H.264 video (payload 96, 90 kHz, control "track0") whose
// fmtp line ends with sprop-parameter-sets=<SPS>,<PPS> in Base64 (unless
// `parameterSets` is false), and with `audio` a PCMU track (payload 0, 8 kHz,
// control "track1").
std::string buildSdp(const Clip& clip, bool audio, double fps, uint32_t sessionVersion, bool parameterSets = true);

struct TransportSpec {
  bool tcp = false;   // RTP/AVP/TCP
  int rtpChannel = -1;  // from interleaved=a-b; -1 when not given
  int rtcpChannel = -1;
};

// Reads the client's Transport header value.
TransportSpec parseTransport(const std::string& value);

// Reason phrase of an RTSP status code.
const char* rtspReason(int status);

}  // namespace camsim
