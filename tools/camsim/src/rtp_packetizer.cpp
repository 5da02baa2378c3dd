/*
 * Builds RTP packets into a byte vector as RTSP interleaved frames. beginPacket lays out one frame
 * with the RTP header, the stream's CSRC entries, optional padding and the camera-event header
 * extension, and returns where the payload goes; the H.264 helpers put NAL units there whole, as
 * FU-A fragments or as one STAP-A, and each packet advances the stream's sequence number by one.
 * The file also maps framing and packetization names to values and back, and encodes mu-law audio
 * samples.
 */
#include "rtp_packetizer.h"

#include <algorithm>

namespace camsim {

namespace {

constexpr uint16_t kExtensionProfile = 0xABAC;

// Big-endian store; only the low 16 bits of v are written.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v);
}

// Grows `out` by the interleaved header, the RTP header and (with `events`)
// the header extension, and returns a pointer to where the payload goes; the
// stream's CSRC entries and padding are written too.
uint8_t* beginPacket(std::vector<uint8_t>& out, RtpStream& s, uint32_t timestamp, bool marker,
                     const CameraEvents* events, size_t payloadSize) {
  // At most 15 CSRC entries fit the 4-bit CC field.
  const size_t csrcs = s.csrcs & 0x0F;
  size_t rtpSize = 12 + 4 * csrcs + (events ? kExtensionBytes : 0) + payloadSize;
  // Padding is 1 to 4 bytes: 12 + 16 + 101 = 129 bytes gets 3, while an already aligned 128 gets a
  // full 4 because the count byte must always be present.
  const size_t padding = s.padding ? 4 - rtpSize % 4 : 0;
  rtpSize += padding;
  size_t at = out.size();
  // The 4 interleaved bytes plus the RTP packet; the resize may reallocate, so earlier pointers
  // into out no longer hold.
  out.resize(at + 4 + rtpSize);
  uint8_t* p = out.data() + at;
  p[0] = '$';
  p[1] = s.channel;
  put16(p + 2, static_cast<uint32_t>(rtpSize));
  uint8_t* rtp = p + 4;
  // Version 2, then the P, X and CC fields.
  rtp[0] = static_cast<uint8_t>(0x80 | (padding ? 0x20 : 0) | (events ? 0x10 : 0) | csrcs);
  // The marker goes out only when both the caller and the stream's framing want it.
  rtp[1] = static_cast<uint8_t>((marker && s.marker ? 0x80 : 0) | (s.payloadType & 0x7F));
  // This packet takes the current number and the stream keeps the next one.
  put16(rtp + 2, s.sequence++);
  put32(rtp + 4, timestamp);
  put32(rtp + 8, s.ssrc);
  uint8_t* q = rtp + 12;
  // CSRC values follow the SSRC: ssrc+1, ssrc+2, and so on.
  for (size_t i = 0; i < csrcs; ++i, q += 4) put32(q, s.ssrc + 1 + static_cast<uint32_t>(i));
  if (padding) {
    uint8_t* end = rtp + rtpSize;
    // Zeroes the padding except its last byte, which holds the padding count.
    std::fill(end - padding, end - 1, 0);
    end[-1] = static_cast<uint8_t>(padding);
  }
  if (events) {
    put16(q, kExtensionProfile);
    // The length field counts 32-bit words after the 4-byte extension header: (16 - 4) / 4 = 3.
    put16(q + 2, (kExtensionBytes - 4) / 4);
    uint8_t* e = q + 4;
    // Motion: type 17, n 4; byte 5 carries the level.
    e[0] = 17;
    e[1] = 4;
    e[2] = e[3] = e[4] = 0;
    e[5] = events->motionLevel & 0x0F;
    // Alarm input: type 18, n 2; bit 0 of byte 3 carries the state.
    e[6] = 18;
    e[7] = 2;
    e[8] = 0;
    e[9] = events->alarmInput ? 1 : 0;
    // Padding to a whole 32-bit word.
    e[10] = e[11] = 0;
    q += kExtensionBytes;
  }
  return q;
}

// The NAL unit as FU-A fragments; the marker on the last one when `marker`.
size_t appendFragments(std::vector<uint8_t>& out, RtpStream& stream, uint32_t timestamp, const uint8_t* nal,
                       size_t size, const CameraEvents& events, bool marker) {
  // A one-byte NAL unit has no payload to fragment and produces no packet.
  if (size < 2) return 0;
  const uint8_t header = nal[0];
  // The FU indicator keeps the NAL's NRI bits with type 28 and the FU header carries the original
  // type, so the NAL header byte itself is never copied.
  const uint8_t indicator = (header & 0x60) | 28;
  const uint8_t type = header & 0x1F;
  size_t packets = 0;
  // A 3000-byte NAL has 2999 payload bytes: fragments of 1400, 1400 and 199, the first with the
  // start bit, the last with the end bit.
  for (size_t pos = 1; pos < size;) {
    size_t chunk = size - pos < kMaxFragment ? size - pos : kMaxFragment;
    bool first = pos == 1;
    bool last = pos + chunk == size;
    uint8_t* p = beginPacket(out, stream, timestamp, last && marker, &events, 2 + chunk);
    p[0] = indicator;
    p[1] = static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type);
    std::copy(nal + pos, nal + pos + chunk, p + 2);
    pos += chunk;
    ++packets;
  }
  return packets;
}

void appendSingle(std::vector<uint8_t>& out, RtpStream& stream, uint32_t timestamp, const uint8_t* nal,
                  size_t size, const CameraEvents& events, bool marker) {
  uint8_t* p = beginPacket(out, stream, timestamp, marker, &events, size);
  std::copy(nal, nal + size, p);
}

}  // namespace

// Accepts exactly the names packetizationName returns; out is left unchanged for an unknown name.
bool parsePacketization(const std::string& name, Packetization& out) {
  for (Packetization p : {Packetization::fuA, Packetization::singleNal, Packetization::stapA}) {
    if (name == packetizationName(p)) {
      out = p;
      return true;
    }
  }
  return false;
}

namespace {

// Pairs an option name with the Framing member it sets, so parsing and naming share one table.
struct framingFlag {
  const char* name;
  bool Framing::*flag;
};
constexpr framingFlag framingFlags[] = {
    {"aud", &Framing::delimiters}, {"sei", &Framing::seiFirst},     {"no-marker", &Framing::noMarker},
    {"padding", &Framing::padding}, {"csrc", &Framing::csrcs},      {"no-sdp-sets", &Framing::noSdpSets},
    {"size-change", &Framing::sizeChange},
};

}  // namespace

bool parseFraming(const std::string& text, Framing& out) {
  Framing framing;
  // The <= bound lets the name after the last '+' be read; an empty text or a stray '+' yields an
  // empty name and fails.
  for (size_t at = 0; at <= text.size();) {
    size_t plus = text.find('+', at);
    if (plus == std::string::npos) plus = text.size();
    const std::string name = text.substr(at, plus - at);
    // "family" is accepted and sets nothing, so "family+aud" equals "aud".
    bool known = name == "family";
    for (const framingFlag& f : framingFlags) {
      if (name == f.name) framing.*f.flag = known = true;
    }
    if (!known) return false;
    at = plus + 1;
  }
  // out is written only when every name was known.
  out = framing;
  return true;
}

std::string framingName(const Framing& framing) {
  std::string name;
  for (const framingFlag& f : framingFlags) {
    // Names are joined in table order, so the result parses back to the same flags.
    if (framing.*f.flag) name += (name.empty() ? "" : "+") + std::string(f.name);
  }
  return name.empty() ? "family" : name;
}

const char* packetizationName(Packetization packetization) {
  switch (packetization) {
    case Packetization::singleNal: return "single-nal";
    case Packetization::stapA: return "stap-a";
    case Packetization::fuA: break;
  }
  // fuA and any value outside the switch are named "fu-a".
  return "fu-a";
}

size_t appendAccessUnit(std::vector<uint8_t>& out, RtpStream& stream, uint32_t timestamp,
                        const uint8_t* nal, size_t size, CameraEvents events) {
  return appendFragments(out, stream, timestamp, nal, size, events, true);
}

size_t appendPicture(std::vector<uint8_t>& out, RtpStream& stream, uint32_t timestamp, const uint8_t* slices,
                     const std::vector<size_t>& sliceSizes, const std::vector<uint8_t>* sps,
                     const std::vector<uint8_t>* pps, CameraEvents events, Packetization packetization) {
  std::vector<const std::vector<uint8_t>*> leading;
  // Parameter sets lead only when both are given and the packetization is not fu-a.
  if (packetization != Packetization::fuA && sps != nullptr && pps != nullptr) leading = {sps, pps};
  return appendPicture(out, stream, timestamp, slices, sliceSizes, leading, events, packetization);
}

size_t appendPicture(std::vector<uint8_t>& out, RtpStream& stream, uint32_t timestamp, const uint8_t* slices,
                     const std::vector<size_t>& sliceSizes, const std::vector<const std::vector<uint8_t>*>& leading,
                     CameraEvents events, Packetization packetization) {
  size_t packets = 0;
  // STAP-A is used only for two or more leading units; a single leading unit goes the single-nal
  // way.
  if (packetization == Packetization::stapA && leading.size() >= 2) {
    // Type byte 24 with zero NRI, then each unit behind its 16-bit big-endian size.
    std::vector<uint8_t> aggregate = {24};
    for (const std::vector<uint8_t>* unit : leading) {
      aggregate.push_back(static_cast<uint8_t>(unit->size() >> 8));
      aggregate.push_back(static_cast<uint8_t>(unit->size()));
      aggregate.insert(aggregate.end(), unit->begin(), unit->end());
    }
    appendSingle(out, stream, timestamp, aggregate.data(), aggregate.size(), events, false);
    ++packets;
  } else {
    for (const std::vector<uint8_t>* unit : leading) {
      // A leading unit too big for one packet is fragmented even under single-nal.
      if (packetization == Packetization::fuA || unit->size() > kMaxFragment + 2) {
        packets += appendFragments(out, stream, timestamp, unit->data(), unit->size(), events, false);
      } else {
        appendSingle(out, stream, timestamp, unit->data(), unit->size(), events, false);
        ++packets;
      }
    }
  }
  for (size_t i = 0; i < sliceSizes.size(); ++i) {
    const bool last = i + 1 == sliceSizes.size();
    const size_t size = sliceSizes[i];
    // A whole fragment's packet is 2 + kMaxFragment payload bytes: a slice that
    // fits there goes as it is.
    if (packetization != Packetization::fuA && size <= kMaxFragment + 2) {
      appendSingle(out, stream, timestamp, slices, size, events, last);
      ++packets;
    } else {
      packets += appendFragments(out, stream, timestamp, slices, size, events, last);
    }
    // Slices lie back to back, so the pointer moves on by each size.
    slices += size;
  }
  return packets;
}

void appendPacket(std::vector<uint8_t>& out, RtpStream& stream, uint32_t timestamp,
                  const uint8_t* payload, size_t size) {
  // No extension and no marker; this form carries the audio packets.
  uint8_t* p = beginPacket(out, stream, timestamp, false, nullptr, size);
  std::copy(payload, payload + size, p);
}

// G.711 mu-law: clips the magnitude, adds the bias, takes the exponent from the highest set bit
// among bits 14 down to 7 and the next four bits as mantissa, then inverts all bits. A sample of 0
// gives 132, exponent 0, mantissa 0, byte 0xFF.
uint8_t linearToUlaw(int16_t sample) {
  constexpr int kBias = 0x84;
  constexpr int kClip = 32635;
  int s = sample;
  int sign = s < 0 ? 0x80 : 0;
  if (s < 0) s = -s;
  if (s > kClip) s = kClip;
  s += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  int mantissa = (s >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

}  // namespace camsim
