// The fuzz targets' entry code, shared by the libFuzzer binaries (fuzz/) and
// by the regression test that replays every kept input in the ordinary test
// suite (tests/fuzz/), so both run the very same path.
//
// Every entry takes one input, builds fresh objects, runs them, and destroys
// them. Nothing waits: a driven clock is installed (a sleep advances it), the
// settings file goes to memory, and no entry opens a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzentry {

// Installs the driven clock, the in-memory file system and a host callback
// that reads every byte of each record's data; restores the real ones (and no
// callback) when it goes out of scope. One scope at a time.
class scope {
 public:
  scope();
  ~scope();
  scope(const scope&) = delete;
  scope& operator=(const scope&) = delete;
};

// Host documents through ipManager::handleMessage. Devices 1 and 2 exist
// first (created by a configuration document). The input is a list of
// messages separated by the byte 0xFF; the first byte of each selects its kind
// ('C' configuration, 'W' Write document, 'D' Write data for device 1, any
// other byte: configuration with the whole piece); the rest is the buffer.
void hostDocuments(const uint8_t* data, size_t size);

// The CGI reply handling of a pixelproDevice: the ten setup queries are
// queued, then each 0xFF-separated piece is the complete reply to the front
// request (the request is taken off the queue as a finished send does, the
// bytes, cut to what the transfer buffer holds, go to handleReply, the
// connection closes).
void cgiReplies(const uint8_t* data, size_t size);

// The RTSP response sequence of a pixelproCamera: bit 0 of the first byte
// chooses audio on or off, bit 1 the real 2 MiB frame buffer (else 64 KiB);
// then each 0xFF-separated piece arrives as one receive
// (takeReceived) until the PLAY response has been taken; the rest of the input
// is then the interleaved stream, taken unsplit in 1,400-byte receives.
// Whenever the session wants to send, the request counts as sent at once (as
// sendPass leaves it), also after a reset has ended the session; an input
// ends after eight sessions.
void rtspSession(const uint8_t* data, size_t size);

// The interleaved RTP stream through the depacketizer. The first byte picks
// the receive size (bits 0-2: 1, 3, 7, 64, 1400, 4096, 65535 or 65536 bytes),
// audio (bit 3), the real 2 MiB frame buffer (bit 4, else 64 KiB, so that
// the size limit is within reach) and the loop's shared areas (bit 5). The
// rest is parsed once in place (parseInterleaved straight on the input, so a
// read past it is caught), then fed again through the transfer buffer, or
// the shared areas scribbled over after each receive, in receives of that
// size; after a
// session-ending error the session is put back into the playing state and the
// rest goes on, for at most eight sessions.
void interleavedStream(const uint8_t* data, size_t size);

// The XML depth guard against TinyXML: the guard's verdict on the input must
// match the depth of the tree that TinyXML builds from it (parsed on a thread
// with a stack big enough for any nesting), in both encodings that the
// plug-in asks for (detected, and one byte per character), in the C locale
// and in a single-byte locale whose classes differ where the C library has
// one; a disagreement aborts.
void depthGuard(const uint8_t* data, size_t size);

// The settings file across a restart: a fresh Open, then each 0xFF-separated
// piece as a configuration document (a first byte 'C' is dropped); then the
// settings are saved. (What a camera's replies teach the device, its capture
// mode and mains rate, is asked again after a restart, not stored.) A second fresh Open reads that file and
// writes it again; the bytes must be the same, or the entry aborts.
void settingsRoundTrip(const uint8_t* data, size_t size);

// Runs `target` ("host_documents", "cgi_replies", "rtsp_session",
// "interleaved", "depth_guard", "settings_roundtrip") on one input, on a
// thread with the stack that the host gives Read; false for an unknown name.
bool run(const std::string& target, const uint8_t* data, size_t size);

}  // namespace fuzzentry
