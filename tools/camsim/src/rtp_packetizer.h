// Writes RTP packets as RTSP interleaved frames ("$", channel, 16-bit length, packet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "camsim/fleet.h"

namespace camsim {

// One RTP stream of a session.
struct RtpStream {
  uint8_t channel = 0;      // interleaved channel
  uint8_t payloadType = 0;  // 96 for H.264, 0 for PCMU
  uint32_t ssrc = 0;
  uint16_t sequence = 0;    // of the next packet
  // How the sender frames every packet (the defaults are the family's framing).
  bool marker = true;       // a picture's last packet carries the marker bit
  uint8_t csrcs = 0;        // CSRC entries after the fixed header, 0 to 15
  bool padding = false;     // RTP padding of 1 to 4 bytes that ends the packet on a 32-bit boundary
};

// The camera's state carried in the header extension of every video packet.
struct CameraEvents {
  uint8_t motionLevel = 0;  // 0..15, 0 = no motion
  bool alarmInput = false;
};

// Largest FU-A fragment payload (bytes after the two FU bytes).
constexpr size_t kMaxFragment = 1400;

// Size of the header extension written by appendAccessUnit: 4 bytes of profile
// and length, then 12 bytes of elements.
constexpr size_t kExtensionBytes = 16;

// Appends one access unit, a single NAL unit `nal` of `size` bytes (header byte
// first, no start code), as FU-A fragments of at most kMaxFragment payload
// bytes each. Every packet has the X bit and a header extension with a motion
// element (type 17, n 4, level in byte 5) and an alarm-input element (type 18,
// n 2, state in byte 3); the last packet has the marker bit. Advances
// stream.sequence by the number of packets and returns that number.
size_t appendAccessUnit(std::vector<uint8_t>& out, RtpStream& stream, uint32_t timestamp,
                        const uint8_t* nal, size_t size, CameraEvents events);

// Appends one picture: the slice NAL units of `sliceSizes` lying back to back
// from `slices`, packetized as `packetization` says; with `sps` and `pps` (an
// IDR picture under single-nal or stap-a) the parameter sets go first. Every
// packet carries the header extension of appendAccessUnit; the picture's last
// packet has the marker bit. Returns the number of packets.
size_t appendPicture(std::vector<uint8_t>& out, RtpStream& stream, uint32_t timestamp, const uint8_t* slices,
                     const std::vector<size_t>& sliceSizes, const std::vector<uint8_t>* sps,
                     const std::vector<uint8_t>* pps, CameraEvents events, Packetization packetization);

// The same with the NAL units `leading` (delimiter, SEI, parameter sets: the
// caller's choice and order) before the slices under every packetization:
// each as FU-A under fu-a, each whole under single-nal, all in one STAP-A
// under stap-a when there are two or more.
size_t appendPicture(std::vector<uint8_t>& out, RtpStream& stream, uint32_t timestamp, const uint8_t* slices,
                     const std::vector<size_t>& sliceSizes, const std::vector<const std::vector<uint8_t>*>& leading,
                     CameraEvents events, Packetization packetization);

// Appends one RTP packet with `payload` (no extension, marker clear).
void appendPacket(std::vector<uint8_t>& out, RtpStream& stream, uint32_t timestamp,
                  const uint8_t* payload, size_t size);

// G.711 mu-law encoding of one 16-bit linear sample.
uint8_t linearToUlaw(int16_t sample);

}  // namespace camsim
