// Cameras that take turns in the loop's shared receive and assembly areas
// deliver exactly what each delivers alone in its own buffers: unfinished
// frames, unfinished access units and the bytes of an RTSP message between
// frames all survive another camera's turn in between.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostdoc/pass_context.h"
#include "hostdoc/plugin_instance.h"
#include "media/media_streams.h"
#include "media/pixelpro_camera.h"
#include "testhost/driven_clock.h"
#include "testhost/recording_host.h"

using namespace mediatest;
using testhost::record;

namespace {

const bytes aud = {0x09, 0xF0};
const bytes sei = {0x06, 0x05, 0x01, 0x80};

// What one camera delivered: its video units with their frame types, and its
// audio payloads, in order.
struct delivery {
  std::vector<bytes> video;
  std::vector<int> frameTypes;
  std::vector<bytes> audio;
};

delivery deliveredBy(uint32_t device) {
  delivery d;
  for (const record& r : testhost::recorder::get().ofKind(1)) {
    if (((r.typeWord() >> 8) & 0xFF) != device) continue;
    d.video.push_back(r.data);
    d.frameTypes.push_back(r.frameType());
  }
  for (const record& r : testhost::recorder::get().ofKind(2)) {
    if (((r.typeWord() >> 8) & 0xFF) == device) d.audio.push_back(r.data);
  }
  return d;
}

// A camera's stream: a delimiter and SEI before a key frame whose IDR slice
// spans several 64 KiB receives (the SDP's parameter sets go in front of it,
// behind the delimiter), P slices, audio between the video packets, and the
// answer to a keep-alive between two frames.
bytes cameraStream(uint8_t seed, uint16_t sequence) {
  bytes all;
  uint32_t timestamp = 9000;
  auto packet = [&](const bytes& payload, bool marker) {
    rtpPacket p;
    p.sequence = sequence++;
    p.timestamp = timestamp;
    p.marker = marker;
    p.payload = payload;
    append(all, interleaved(p));
  };
  for (int picture = 0; picture < 6; ++picture, timestamp += 3600) {
    packet(aud, false);
    const bool key = picture % 3 == 0;
    if (key) packet(sei, false);
    const bytes body = filled(key ? 150000 + seed : 9000 + 100u * picture, static_cast<uint8_t>(seed + picture));
    const std::vector<bytes> fragments = fuA(key ? 0x65 : 0x41, body, key ? 110 : 7);
    for (size_t i = 0; i < fragments.size(); ++i) {
      packet(fragments[i], i + 1 == fragments.size());
      if (i == 3) append(all, audioPacket(filled(160, seed), static_cast<uint16_t>(700 + picture)));
    }
    if (picture == 1) {
      const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nPublic: OPTIONS, PLAY\r\n\r\n";
      all.insert(all.end(), answer.begin(), answer.end());
    }
  }
  return all;
}

class sharedAreas : public ::testing::Test {
 protected:
  void SetUp() override {
    installRecorder();
    areas.receive = receive.data();
    areas.assembly = assembly.data();
  }

  // Feeds `stream` in `piece`-byte receives; what a receive cannot take
  // comes first in the next one, as the socket would keep it. A receive that
  // takes nothing (a full buffer) ends the stream: the real receive would
  // read it as a closed peer.
  static void feedPiece(pixelproCamera& camera, const bytes& stream, size_t& at, size_t piece,
                        const passAreas* with) {
    if (at >= stream.size()) return;
    const size_t end = at + piece < stream.size() ? at + piece : stream.size();
    static const pluginSettings settings;
    camera.takeTime(readClock(settings));
    const uint32_t taken = camera.takeReceived(stream.data() + at, static_cast<uint32_t>(end - at), with);
    at = taken == 0 ? stream.size() : at + taken;
  }

  testhost::drivenClock clock;
  std::vector<uint8_t> receive = std::vector<uint8_t>(passAreas::receiveBytes);
  std::vector<uint8_t> assembly = std::vector<uint8_t>(passAreas::assemblyBytes);
  passAreas areas;
};

TEST_F(sharedAreas, CamerasTakingTurnsDeliverWhatEachDeliversAlone) {
  const bytes first = cameraStream(3, 100);
  const bytes second = cameraStream(40, 5000);

  for (size_t piece : {5u, 1000u, 1459u, 65535u}) {
    SCOPED_TRACE(piece);
    // Alone, each in its own buffers.
    testhost::recorder::get().clear();
    {
      pixelproCamera a{3, instance().typeWord(), settingsFor("A", true)};
      pixelproCamera b{4, instance().typeWord(), settingsFor("B", true)};
      startPlaying(a);
      startPlaying(b);
      for (size_t at = 0; at < first.size();) feedPiece(a, first, at, piece, nullptr);
      for (size_t at = 0; at < second.size();) feedPiece(b, second, at, piece, nullptr);
    }
    const delivery aloneA = deliveredBy(3), aloneB = deliveredBy(4);
    ASSERT_EQ(aloneA.frameTypes, (std::vector<int>{1, 2, 2, 1, 2, 2}));
    ASSERT_EQ(aloneB.frameTypes, (std::vector<int>{1, 2, 2, 1, 2, 2}));
    ASSERT_EQ(aloneA.audio.size(), 6u);

    // Taking turns in the shared areas; between two turns of one camera the
    // other camera has used the areas, and whatever it left is scribbled over.
    testhost::recorder::get().clear();
    {
      pixelproCamera a{3, instance().typeWord(), settingsFor("A", true)};
      pixelproCamera b{4, instance().typeWord(), settingsFor("B", true)};
      startPlaying(a);
      startPlaying(b);
      size_t atA = 0, atB = 0;
      while (atA < first.size() || atB < second.size()) {
        feedPiece(a, first, atA, piece, &areas);
        std::memset(assembly.data(), 0xEE, 300000);
        feedPiece(b, second, atB, piece, &areas);
        std::memset(receive.data(), 0xEE, receive.size());
      }
      EXPECT_TRUE(a.session().playDone());
      EXPECT_TRUE(b.session().playDone());
    }
    const delivery sharedA = deliveredBy(3), sharedB = deliveredBy(4);
    EXPECT_EQ(sharedA.video, aloneA.video);
    EXPECT_EQ(sharedA.frameTypes, aloneA.frameTypes);
    EXPECT_EQ(sharedA.audio, aloneA.audio);
    EXPECT_EQ(sharedB.video, aloneB.video);
    EXPECT_EQ(sharedB.frameTypes, aloneB.frameTypes);
    EXPECT_EQ(sharedB.audio, aloneB.audio);
  }
}

}  // namespace
