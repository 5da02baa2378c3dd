// Builders for the bytes a camera sends after PLAY: RTP packets wrapped as
// interleaved frames, FU-A fragmentation of a NAL unit, and a camera object
// put straight into the streaming phase for in-memory tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "delivery/host_channel.h"
#include "manager/ip_manager.h"
#include "media/pixelpro_camera.h"
#include "testhost/recording_host.h"
#include "testhost/test_descriptor.h"

namespace mediatest {

using bytes = std::vector<uint8_t>;

// Camera settings at their defaults but for the name (the %s of the log
// lines), audio and the RTSP port.
inline cameraSettings settingsFor(const std::string& name, bool audio = false, uint16_t rtspPort = 554) {
  cameraSettings settings;
  settings.name = name;
  settings.audioEnabled = audio;
  settings.rtspPort = rtspPort;
  return settings;
}

inline void append(bytes& to, const bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

struct rtpPacket {
  uint8_t channel = 0;
  uint16_t sequence = 0;
  uint32_t ssrc = 0x11223344;
  bool marker = false;
  bool extension = false;
  bytes elements;  // extension elements; padded to whole 32-bit words
  bytes payload;
  uint32_t timestamp = 0;
  uint8_t csrcCount = 0;  // CSRC entries between the fixed header and the extension
  uint8_t padding = 0;    // RTP padding bytes after the payload, the last one holding the count
};

// "$", channel, 16-bit length, then the RTP packet.
inline bytes interleaved(const rtpPacket& p) {
  bytes rtp = {static_cast<uint8_t>(0x80 | (p.padding ? 0x20 : 0) | (p.extension ? 0x10 : 0) | (p.csrcCount & 0x0F)),
               static_cast<uint8_t>((p.marker ? 0x80 : 0) | 96),
               static_cast<uint8_t>(p.sequence >> 8), static_cast<uint8_t>(p.sequence),
               static_cast<uint8_t>(p.timestamp >> 24), static_cast<uint8_t>(p.timestamp >> 16),
               static_cast<uint8_t>(p.timestamp >> 8), static_cast<uint8_t>(p.timestamp),
               static_cast<uint8_t>(p.ssrc >> 24), static_cast<uint8_t>(p.ssrc >> 16),
               static_cast<uint8_t>(p.ssrc >> 8), static_cast<uint8_t>(p.ssrc)};
  for (uint8_t i = 0; i < (p.csrcCount & 0x0F); ++i) append(rtp, {0xC5, 0xC5, 0xC5, static_cast<uint8_t>(i)});
  if (p.extension) {
    bytes elements = p.elements;
    while (elements.size() % 4 != 0) elements.push_back(0);
    size_t words = elements.size() / 4;
    append(rtp, {0xAB, 0xAC, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)});
    append(rtp, elements);
  }
  append(rtp, p.payload);
  if (p.padding != 0) {
    append(rtp, bytes(p.padding - 1u, 0));
    rtp.push_back(p.padding);
  }
  bytes frame = {'$', p.channel, static_cast<uint8_t>(rtp.size() >> 8), static_cast<uint8_t>(rtp.size())};
  append(frame, rtp);
  return frame;
}

// FU-A payloads of the NAL unit `header` + `body`, split into `parts`
// fragments of nearly equal size.
inline std::vector<bytes> fuA(uint8_t header, const bytes& body, size_t parts) {
  std::vector<bytes> fragments;
  size_t step = (body.size() + parts - 1) / parts;
  for (size_t at = 0; at < body.size(); at += step) {
    size_t end = at + step < body.size() ? at + step : body.size();
    uint8_t fu = static_cast<uint8_t>((header & 0x1F) | (at == 0 ? 0x80 : 0) | (end == body.size() ? 0x40 : 0));
    bytes payload = {static_cast<uint8_t>((header & 0x60) | 28), fu};
    payload.insert(payload.end(), body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(end));
    fragments.push_back(payload);
  }
  return fragments;
}

// One video access unit as consecutive interleaved frames, the marker on the last.
// `sequence` advances by the number of packets.
inline bytes accessUnit(uint8_t header, const bytes& body, size_t parts, uint16_t& sequence,
                        const bytes& elements = {}) {
  bytes stream;
  std::vector<bytes> fragments = fuA(header, body, parts);
  for (size_t i = 0; i < fragments.size(); ++i) {
    rtpPacket p;
    p.sequence = sequence++;
    p.marker = i + 1 == fragments.size();
    p.extension = !elements.empty();
    p.elements = elements;
    p.payload = fragments[i];
    append(stream, interleaved(p));
  }
  return stream;
}

inline bytes audioPacket(const bytes& payload, uint16_t sequence = 500) {
  rtpPacket p;
  p.channel = 2;
  p.sequence = sequence;
  p.ssrc = 0x55667788;
  p.payload = payload;
  return interleaved(p);
}

inline bytes filled(size_t size, uint8_t seed) {
  bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// Sample parameter sets (without start codes).
inline const bytes& sampleSps() {
  static const bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x01, 0x40, 0x7B, 0x20};
  return sps;
}
inline const bytes& samplePps() {
  static const bytes pps = {0x68, 0xCE, 0x3C, 0x80};
  return pps;
}
inline bytes annexB(const std::vector<bytes>& units) {
  bytes out;
  for (const bytes& u : units) {
    append(out, {0, 0, 0, 1});
    append(out, u);
  }
  return out;
}

// Puts `camera` where the PLAY response has just been taken, as sendPass and
// the session responses would have left it.
inline void startPlaying(pixelproCamera& camera, bool withParameterSets = true) {
  camera.TEST_assumePlaying("58D2E7A9");
  if (withParameterSets) camera.TEST_depacketizer().TEST_assumeParameterSets(annexB({sampleSps(), samplePps()}));
}

// Bytes of one receive pass, at the time the installed clock shows, as the
// loop would hand it.
inline uint32_t feed(pixelproCamera& camera, const bytes& data) {
  static const pluginSettings settings;
  camera.takeTime(readClock(settings));
  return camera.takeReceived(data.data(), static_cast<uint32_t>(data.size()));
}

// Records of one kind, and the text of a document attribute.
inline std::vector<testhost::record> records(uint32_t kind) { return testhost::recorder::get().ofKind(kind); }

inline void installRecorder() {
  testhost::attachRecorder();
  testhost::recorder::get().setAnswer(0, 0);
  testhost::recorder::get().clear();
}

}  // namespace mediatest
