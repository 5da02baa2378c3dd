// The packetizations camsim sends: which packets a picture becomes, where the
// marker goes, and that the NAL units come back whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rtp_packetizer.h"

namespace camsim_test {
namespace {

using bytes = std::vector<uint8_t>;

struct packet {
  int type;     // payload[0] & 0x1F (28 FU-A, 24 STAP-A, else the NAL unit type)
  bool marker;
  bytes payload;
};

// Splits interleaved frames and drops each packet's 12-byte header and header extension.
std::vector<packet> packetsOf(const bytes& out) {
  std::vector<packet> packets;
  for (size_t at = 0; at + 4 <= out.size();) {
    const size_t length = static_cast<size_t>(out[at + 2]) << 8 | out[at + 3];
    const uint8_t* rtp = out.data() + at + 4;
    size_t offset = 12;
    if (rtp[0] & 0x10) offset = 16 + 4 * (static_cast<size_t>(rtp[14]) << 8 | rtp[15]);
    packets.push_back({rtp[offset] & 0x1F, (rtp[1] & 0x80) != 0, bytes(rtp + offset, rtp + length)});
    at += 4 + length;
  }
  return packets;
}

bytes nal(uint8_t header, size_t size) {
  bytes b(size);
  b[0] = header;
  for (size_t i = 1; i < size; ++i) b[i] = static_cast<uint8_t>(i * 13 + header);
  return b;
}

TEST(PacketizerTest, EachPacketizationSendsThePictureAsRealSendersDo) {
  const bytes sps = {0x67, 0x42, 0xC0, 0x1E}, pps = {0x68, 0xCE, 0x3C, 0x80};
  const size_t whole = camsim::kMaxFragment + 2;  // the largest slice that goes whole
  struct row {
    const char* name;
    camsim::Packetization packetization;
    bool idr;
    std::vector<size_t> slices;
    std::vector<int> types;
  } rows[] = {
      {"fu-a: every slice fragmented, no sets", camsim::Packetization::fuA, true, {3000, 500}, {28, 28, 28, 28}},
      {"single-nal: sets in-band, a small slice whole", camsim::Packetization::singleNal, true, {3000, 500},
       {7, 8, 28, 28, 28, 5}},
      {"stap-a: sets aggregated", camsim::Packetization::stapA, true, {whole, whole + 1}, {24, 5, 28, 28}},
      {"single-nal, not a key frame: no sets", camsim::Packetization::singleNal, false, {100, 100, 100}, {1, 1, 1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bytes slices;
    std::vector<bytes> units;
    for (size_t size : r.slices) {
      units.push_back(nal(r.idr ? 0x65 : 0x41, size));
      slices.insert(slices.end(), units.back().begin(), units.back().end());
    }
    camsim::RtpStream stream;
    stream.payloadType = 96;
    bytes out;
    const size_t count = camsim::appendPicture(out, stream, 0, slices.data(), r.slices, r.idr ? &sps : nullptr,
                                               r.idr ? &pps : nullptr, {}, r.packetization);
    std::vector<packet> packets = packetsOf(out);
    EXPECT_EQ(count, packets.size());
    EXPECT_EQ(stream.sequence, packets.size());
    std::vector<int> types;
    for (size_t i = 0; i < packets.size(); ++i) {
      types.push_back(packets[i].type);
      EXPECT_EQ(packets[i].marker, i + 1 == packets.size()) << "packet " << i;
    }
    EXPECT_EQ(types, r.types);

    // The NAL units rebuilt from the packets are the parameter sets (when
    // sent) and then the slices, whole and in order.
    std::vector<bytes> rebuilt;
    for (const packet& p : packets) {
      if (p.type == 24) {
        for (size_t at = 1; at + 2 <= p.payload.size();) {
          size_t size = static_cast<size_t>(p.payload[at]) << 8 | p.payload[at + 1];
          rebuilt.emplace_back(p.payload.begin() + static_cast<long>(at + 2),
                               p.payload.begin() + static_cast<long>(at + 2 + size));
          at += 2 + size;
        }
      } else if (p.type == 28) {
        if (p.payload[1] & 0x80) rebuilt.push_back({static_cast<uint8_t>((p.payload[0] & 0x60) | (p.payload[1] & 0x1F))});
        rebuilt.back().insert(rebuilt.back().end(), p.payload.begin() + 2, p.payload.end());
      } else {
        rebuilt.push_back(p.payload);
      }
    }
    std::vector<bytes> expected;
    if (r.idr && r.packetization != camsim::Packetization::fuA) expected = {sps, pps};
    expected.insert(expected.end(), units.begin(), units.end());
    EXPECT_EQ(rebuilt, expected);
  }
}

// A sender's framing options shape every packet of a picture: no marker,
// CSRC entries before the extension, padding to a 32-bit boundary; the NAL
// units still come back whole, the leading ones first.
TEST(PacketizerTest, FramingOptionsShapeEveryPacketAndKeepTheUnits) {
  const bytes aud = {0x09, 0xF0}, sps = {0x67, 0x42, 0xC0, 0x1E}, pps = {0x68, 0xCE, 0x3C, 0x80};
  for (camsim::Packetization packetization :
       {camsim::Packetization::fuA, camsim::Packetization::singleNal, camsim::Packetization::stapA}) {
    SCOPED_TRACE(camsim::packetizationName(packetization));
    const bytes slice = nal(0x65, 3001);
    camsim::RtpStream stream;
    stream.marker = false;
    stream.csrcs = 2;
    stream.padding = true;
    bytes out;
    camsim::appendPicture(out, stream, 0, slice.data(), {slice.size()}, {&aud, &sps, &pps}, {}, packetization);
    std::vector<bytes> units;
    for (size_t at = 0; at + 4 <= out.size();) {
      const size_t length = static_cast<size_t>(out[at + 2]) << 8 | out[at + 3];
      const uint8_t* rtp = out.data() + at + 4;
      EXPECT_EQ(rtp[0], 0x80 | 0x20 | 0x10 | 2);
      EXPECT_EQ(rtp[1] & 0x80, 0);
      EXPECT_EQ(length % 4, 0u);
      const size_t padding = rtp[length - 1];
      EXPECT_GE(padding, 1u);
      EXPECT_LE(padding, 4u);
      const size_t offset = 20 + 4 + 4 * (static_cast<size_t>(rtp[22]) << 8 | rtp[23]);
      const bytes payload(rtp + offset, rtp + length - padding);
      if ((payload[0] & 0x1F) == 24) {
        for (size_t u = 1; u + 2 <= payload.size(); u += 2 + (payload[u] << 8 | payload[u + 1])) {
          units.emplace_back(payload.begin() + static_cast<long>(u + 2),
                             payload.begin() + static_cast<long>(u + 2 + (payload[u] << 8 | payload[u + 1])));
        }
      } else if ((payload[0] & 0x1F) == 28) {
        if (payload[1] & 0x80) units.push_back({static_cast<uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F))});
        units.back().insert(units.back().end(), payload.begin() + 2, payload.end());
      } else {
        units.push_back(payload);
      }
      at += 4 + length;
    }
    EXPECT_EQ(units, (std::vector<bytes>{aud, sps, pps, slice}));
  }
}

}  // namespace
}  // namespace camsim_test
