// The request forms a camera of this family accepts, byte for byte. camsim
// answers a request that differs with 400 and counts it, unless the fleet is
// lenient (for general-purpose clients such as FFmpeg and GStreamer).
#pragma once

#include "camsim/fleet.h"

#include <string>

namespace camsim {

// Checks the head of a CGI request (up to and including its blank line)
// against "GET http://<host>/cgi-bin/action.fcgi?gnz_api=<command> HTTP/1.0",
// one Authorization header (Basic, or the plug-in's Digest answer for this
// very target) and nothing else, and the command against the
// camera's setup: one of the ten get_setup sections, the autofocus command,
// or a set_setup that restates every key of a section the camera has, in key
// order, under the section's wire name. Returns "" when the request is right,
// else what is wrong with it.
std::string checkCgiRequest(const std::string& head, const Setup& setup);

// The steps of the one RTSP session a client runs on a connection.
enum class RtspStep { Describe, SetupVideo, SetupAudioOrPlay, Play, Done };

// Where a connection's requests stand.
struct RtspWire {
  RtspStep step = RtspStep::Describe;
  uint32_t lastCSeq = 0;    // CSeq of the last request taken
  bool challenged = false;  // a Digest challenge was sent on this connection
};

// Checks a whole RTSP request (head and body) against the text the step
// expects: DESCRIBE (CSeq 1, Accept), SETUP of track0 (CSeq 2, interleaved
// 0-1), SETUP of track1 (CSeq 3, interleaved 2-3, Session), PLAY (CSeq 4,
// Session), each with one Authorization header (Basic, or a Digest answer
// for the request's own URL); after PLAY only the keep-alive "OPTIONS
// <url> RTSP/1.0" with CSeq and Session. Once a challenge was sent, a
// request may come again and every CSeq is only checked to rise.
// sessionId is the id this connection handed out ("" before the video SETUP).
// On success returns "" and advances the wire; otherwise returns the reason.
std::string checkRtspRequest(const std::string& raw, RtspWire& wire, const std::string& sessionId);

}  // namespace camsim
