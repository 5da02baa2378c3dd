/*
 * Builds the SDP the RTSP server sends for a clip, reads the client's preferred Transport choice
 * into a TransportSpec, and maps status codes to reason phrases; the three functions share no
 * state.
 */
#include "rtsp_protocol.h"

#include "camsim/base64.h"

#include <cstdio>
#include <cstdlib>

namespace camsim {

std::string buildSdp(const Clip& clip, bool audio, double fps, uint32_t sessionVersion, bool parameterSets) {
  // Kept when the SPS has fewer than four bytes; otherwise bytes 1 to 3 of the SPS replace it as
  // six hex digits, e.g. SPS bytes 67 4d 00 28 give "4d0028", which fits the 8-byte buffer with
  // its terminator.
  char profile[8] = "42e01f";
  if (clip.sps.size() >= 4)
    std::snprintf(profile, sizeof profile, "%02x%02x%02x", clip.sps[1], clip.sps[2], clip.sps[3]);
  char rate[32];
  // %g drops trailing zeros, so 25 prints as "25" and 29.97 as "29.97".
  std::snprintf(rate, sizeof rate, "%g", fps);

  std::string sdp;
  sdp += "v=0\r\n";
  sdp += "o=- " + std::to_string(sessionVersion) + " 1 IN IP4 127.0.0.1\r\n";
  sdp += "s=camsim\r\n";
  sdp += "c=IN IP4 0.0.0.0\r\n";
  sdp += "t=0 0\r\n";
  sdp += "a=range:npt=0-\r\n";
  sdp += "m=video 0 RTP/AVP 96\r\n";
  sdp += "a=rtpmap:96 H264/90000\r\n";
  sdp += std::string("a=fmtp:96 packetization-mode=1;profile-level-id=") + profile;
  // With parameterSets false the fmtp line ends right after profile-level-id.
  if (parameterSets) {
    sdp += ";sprop-parameter-sets=" + base64Encode(clip.sps.data(), clip.sps.size()) + "," +
           base64Encode(clip.pps.data(), clip.pps.size());
  }
  sdp += "\r\n";
  // A clip whose width is 0 gets no x-dimensions line at all.
  if (clip.width > 0)
    sdp += "a=x-dimensions:" + std::to_string(clip.width) + "," + std::to_string(clip.height) + "\r\n";
  sdp += std::string("a=framerate:") + rate + "\r\n";
  sdp += "a=control:track0\r\n";
  if (audio) {
    sdp += "m=audio 0 RTP/AVP 0\r\n";
    sdp += "a=rtpmap:0 PCMU/8000\r\n";
    sdp += "a=control:track1\r\n";
  }
  return sdp;
}

TransportSpec parseTransport(const std::string& value) {
  TransportSpec t;
  // The first transport of a comma-separated list is the client's preference.
  std::string first = value.substr(0, value.find(','));
  t.tcp = first.find("RTP/AVP/TCP") != std::string::npos;
  size_t at = first.find("interleaved=");
  if (at != std::string::npos) {
    // 12 is the length of "interleaved=".
    const char* p = first.c_str() + at + 12;
    char* end = nullptr;
    long a = std::strtol(p, &end, 10);
    // No digits or a channel outside 0..255 leaves both channels at -1; "interleaved=4" gives 4
    // and 5, "interleaved=4-7" gives 4 and 7, and a bad second number keeps the RTCP channel at
    // RTP plus one.
    if (end != p && a >= 0 && a <= 255) {
      t.rtpChannel = static_cast<int>(a);
      t.rtcpChannel = t.rtpChannel + 1;
      if (*end == '-') {
        const char* q = end + 1;
        long b = std::strtol(q, &end, 10);
        if (end != q && b >= 0 && b <= 255) t.rtcpChannel = static_cast<int>(b);
      }
    }
  }
  return t;
}

const char* rtspReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 454: return "Session Not Found";
    case 455: return "Method Not Valid in This State";
    case 461: return "Unsupported Transport";
    case 501: return "Not Implemented";
    // Every code not listed gets the generic phrase.
    default: return "Error";
  }
}

}  // namespace camsim
