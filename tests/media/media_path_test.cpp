// The whole media path against a simulated camera: RTSP session, interleaved
// RTP, access units to the host, and the delivered video decoded by FFmpeg.
#ifdef VARNHOLT_HAVE_CAMSIM

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camsim/fleet.h"
#include "media/media_streams.h"
#include "media/pixelpro_camera.h"
#include "media/rtsp_peer.h"
#include "support/base64.h"
#include "testhost/recording_host.h"
#include "testhost/temp_dir.h"
#include "hostdoc/plugin_instance.h"

using namespace mediatest;
using testhost::record;

namespace {

// Joins user and password with a colon and Base64-encodes the text into a stack buffer. The
// encoder's returned size bounds the string, so no terminator is read. The result must match the
// fleet's username and password, because the driver sends it as the Basic credentials.
std::string basicCredentials(const std::string& user, const std::string& password) {
  std::string plain = user + ":" + password;
  char encoded[512];
  size_t size = base64Encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), encoded, sizeof encoded);
  return std::string(encoded, size);
}

// Runs a shell command and returns what it printed on standard output and error.
std::string run(const std::string& command) {
  std::string output;
  // Appending "2>&1" folds standard error into the pipe, so a decoder complaint shows up in the
  // returned text, and the tests can demand an empty string for a clean decode.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // A failed popen returns a non-empty marker text, so any test that compares the output with ""
  // fails rather than passing silently.
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

// Drives one simulated camera through a whole RTSP session on a real socket until 50 video access
// units reach the recorder. It then checks the order of the requests and the content of the first
// frame. When ffmpeg is on PATH, it also checks that every delivered unit decodes as exactly one
// frame.
TEST(mediaPath, SimulatedCameraStreamReachesTheHostAndDecodes) {
  // Attaches the recording host, sets its answer and clears earlier records, so every record count
  // below starts from zero.
  installRecorder();
  camsim::FleetOptions options;
  options.cameras = 1;
  options.clipPath = std::string(VARNHOLT_TESTDATA_DIR) + "/clip-320x240-25fps.h264";
  camsim::Fleet fleet(options);
  ASSERT_TRUE(fleet.start()) << fleet.lastError();

  // Audio is on, which is why the fleet later reports four requests, with the audio SETUP on
  // track1 as the third.
  pixelproCamera camera(3, instance().typeWord(), settingsFor("Sim", true, fleet.rtspPort(0)));
  sessionDriver driver{camera};
  // Replaces the driver's default credentials with the fleet's, encoded the same way, so the
  // simulated camera accepts the session.
  driver.credentials = basicCredentials(options.username, options.password);
  // connectStream only starts the connection. DESCRIBE, the SETUPs and PLAY are sent and answered
  // inside the driver's passes below.
  ASSERT_TRUE(camera.connectStream("127.0.0.1", platform::tickMs()));

  // Two seconds of the 25 frames-per-second clip.
  const size_t frames = 50;
  // Each driver pass is one select and service of the camera. The wait is bounded at 20 s of real
  // time, which covers 50 frames at 25 per second plus the session setup.
  ASSERT_TRUE(driver.until([&] { return records(1).size() >= frames; }, 20000));
  EXPECT_TRUE(camera.running());
  // Stops the stream before the records are read, so no later pass adds to them while they are
  // checked.
  camera.resetStream(false);

  const std::vector<std::string> requests = fleet.rtspRequests(0);
  // With audio on there are four requests: DESCRIBE, video SETUP, audio SETUP and PLAY. Index 2 is
  // therefore the audio SETUP.
  ASSERT_EQ(requests.size(), 4u);
  // rfind at position 0 matches only at the start, so this checks the request line and CSeq
  // exactly while ignoring the headers that follow.
  EXPECT_EQ(requests[2].rfind("SETUP rtsp://127.0.0.1/gnz_media/main/track1 RTSP/1.0\r\nCSeq: 3\r\n", 0), 0u);

  // Connected 1 comes before the first frame, which starts with the SPS.
  std::vector<record> all = testhost::recorder::get().all();
  // Both indexes start at all.size(), meaning not found. Each is set only at its first match, so
  // they end up holding the earliest Connected="1" event (kind 4) and the earliest video record
  // (kind 1).
  size_t connected = all.size(), firstVideo = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (connected == all.size() && all[i].kind() == 4 && all[i].text().find("Connected=\"1\"") != std::string::npos)
      connected = i;
    if (firstVideo == all.size() && all[i].kind() == 1) firstVideo = i;
  }
  // Guards the indexing below. Without a video record, firstVideo equals all.size() and
  // all[firstVideo] would be out of range.
  ASSERT_LT(firstVideo, all.size());
  EXPECT_LT(connected, firstVideo);
  // The first delivered unit must be frame type 1, which the later tests pair with an IDR slice.
  // Its first five bytes must be a four-byte start code followed by NAL header 0x67, an SPS.
  EXPECT_EQ(all[firstVideo].frameType(), 1);
  EXPECT_EQ(all[firstVideo].typeWord(), 0x420300u);
  EXPECT_EQ(bytes(all[firstVideo].data.begin(), all[firstVideo].data.begin() + 5), (bytes{0, 0, 0, 1, 0x67}));
  // Kind 2 records are audio packets. With audio enabled, some must arrive alongside the video.
  EXPECT_FALSE(records(2).empty());
  // Log text naming an unknown NAL or a sequence problem fails the test, even when enough frames
  // arrived.
  for (const std::string& line : testhost::recorder::get().logLines()) {
    EXPECT_EQ(line.find("unknown NAL"), std::string::npos) << line;
    EXPECT_EQ(line.find("sequence"), std::string::npos) << line;
  }

  // Everything above stands without ffmpeg; only the decoding part is skipped.
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not on PATH";
  testhost::tempDirectory directory;
  std::string video;
  const std::vector<record> delivered = records(1);
  // The units are concatenated as delivered. Each already begins with start codes, so the file is
  // a raw Annex B stream that ffmpeg reads directly.
  for (const record& r : delivered) video.append(r.data.begin(), r.data.end());
  testhost::writeFile("delivered.h264", video);
  // With -v error and standard error folded in, any decoder message makes the output non-empty.
  // The null muxer decodes without writing anything.
  EXPECT_EQ(run("timeout 60 ffmpeg -nostdin -v error -i delivered.h264 -f null -"), "");
  // One line per decoded frame after the "#" header lines.
  const std::string crcs = run("timeout 60 ffmpeg -nostdin -v error -i delivered.h264 -f framecrc -");
  // Counts framecrc output lines that are non-empty and do not start with '#'. Fifty delivered
  // units must give 50 such lines.
  size_t decoded = 0;
  for (size_t at = 0; at < crcs.size();) {
    size_t end = crcs.find('\n', at);
    // A last line without a newline still counts. at = end + 1 then passes crcs.size() and ends
    // the loop.
    if (end == std::string::npos) end = crcs.size();
    if (end > at && crcs[at] != '#') ++decoded;
    at = end + 1;
  }
  // One decoded frame per delivered unit shows that no unit was split, merged or lost between RTP
  // and the host.
  EXPECT_EQ(decoded, delivered.size());
}

// The packetizations real senders use, from the simulated camera: every
// picture sent reaches the host as one access unit of all its slices, with
// no log line of trouble and no reset, and FFmpeg decodes each of them.
TEST(mediaPath, EveryPacketizationDeliversEveryPictureSent) {
  // ffmpeg is looked up once. Rows run every delivery check without it and skip only the decoding,
  // through the continue below.
  const bool ffmpeg = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
  // slices is the number of slice NAL units per picture in the row's clip, used to build the NAL
  // types expected in each access unit. audio turns on the second track.
  struct row {
    const char* name;
    camsim::Packetization packetization;
    const char* clip;
    size_t slices;  // per picture
    bool audio;
  } rows[] = {
      {"the family's framing", camsim::Packetization::fuA, "clip-320x240-25fps.h264", 1, false},
      {"single NAL unit packets, sets in-band", camsim::Packetization::singleNal, "clip-320x240-25fps.h264", 1, false},
      {"sets in a STAP-A", camsim::Packetization::stapA, "clip-320x240-25fps.h264", 1, false},
      {"four slices as FU-A", camsim::Packetization::fuA, "clip-320x240-25fps-4slices.h264", 4, false},
      {"four small slices as single NAL units", camsim::Packetization::singleNal, "clip-320x240-25fps-4slices.h264", 4,
       false},
      {"audio on the second track", camsim::Packetization::stapA, "clip-320x240-25fps-4slices.h264", 4, true},
  };
  // Each row builds its own recorder state, fleet and camera, so no count carries over into the
  // next row. SCOPED_TRACE labels failures with the row's name.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    installRecorder();
    camsim::FleetOptions options;
    options.cameras = 1;
    options.clipPath = std::string(VARNHOLT_TESTDATA_DIR) + "/" + r.clip;
    // Holds one packetization per camera. With one camera, it sets how that camera splits NAL
    // units into RTP packets.
    options.packetizations = {r.packetization};
    camsim::Fleet fleet(options);
    ASSERT_TRUE(fleet.start()) << fleet.lastError();

    pixelproCamera camera(3, instance().typeWord(), settingsFor("Sim", r.audio, fleet.rtspPort(0)));
    sessionDriver driver{camera};
    driver.credentials = basicCredentials(options.username, options.password);
    ASSERT_TRUE(camera.connectStream("127.0.0.1", platform::tickMs()));
    // Forty units is only the point at which the sender is stopped. Exact totals are compared
    // afterwards with the fleet's counters.
    ASSERT_TRUE(driver.until([&] { return records(1).size() >= 40; }, 20000));
    // The sender stops; what it queued still arrives.
    fleet.drain();
    camsim::CameraCounters sent = fleet.counters(0);
    EXPECT_TRUE(driver.until(
        [&] {
          // The counters are read again on each pass, so the comparison uses the totals after the
          // drain rather than a snapshot taken while packets were still queued.
          sent = fleet.counters(0);
          return records(1).size() == sent.accessUnits && records(2).size() == sent.audioPackets;
        },
        5000));
    const std::vector<record> delivered = records(1);
    // Repeated outside the wait so that a mismatch reports both numbers; until only returns false.
    EXPECT_EQ(delivered.size(), sent.accessUnits);
    EXPECT_EQ(records(2).size(), sent.audioPackets);
    // Video-only rows still require records(2) to equal the sent count, which should then be zero.
    // Only audio rows insist that audio was actually sent.
    if (r.audio) {
      EXPECT_GT(sent.audioPackets, 0u);
    }
    EXPECT_TRUE(camera.running()) << "no reset";
    // Kind 64 records are log lines. Any at level 50 or above fails, the level the session tests
    // expect for time-outs and refusals.
    for (const record& log : records(64)) EXPECT_LT(log.level(), 50u) << log.text();
    camera.resetStream(false);

    std::string video;
    for (size_t i = 0; i < delivered.size(); ++i) {
      std::vector<int> types;
      const bytes& unit = delivered[i].data;
      // at + 4 < size keeps unit[at + 4] in range. The low five bits of the byte after each
      // four-byte start code give the NAL type.
      for (size_t at = 0; at + 4 < unit.size(); ++at) {
        if (unit[at] == 0 && unit[at + 1] == 0 && unit[at + 2] == 0 && unit[at + 3] == 1) types.push_back(unit[at + 4] & 0x1F);
      }
      // A key frame (frame type 1) must hold only IDR slices (type 5), preceded by an SPS (7) and
      // a PPS (8). Any other unit holds only type-1 slices. For the four-slice clip, that means
      // {7, 8, 5, 5, 5, 5} or {1, 1, 1, 1}.
      const int slice = delivered[i].frameType() == 1 ? 5 : 1;
      std::vector<int> expected(r.slices, slice);
      if (slice == 5) expected.insert(expected.begin(), {7, 8});
      EXPECT_EQ(types, expected) << "access unit " << i;
      video.append(unit.begin(), unit.end());
    }
    ASSERT_FALSE(delivered.empty());
    // The stream must open on a key frame so that a decoder can start at the first unit.
    EXPECT_EQ(delivered[0].frameType(), 1);
    if (!ffmpeg) continue;
    testhost::tempDirectory directory;
    testhost::writeFile("delivered.h264", video);
    EXPECT_EQ(run("timeout 60 ffmpeg -nostdin -v error -i delivered.h264 -f null -"), "");
    // ffprobe with -count_frames decodes the video and prints only the count. For 47 units it
    // prints "47\n", so the expected text includes the newline.
    const std::string counted = run(
        "timeout 60 ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of default=nokey=1:noprint_wrappers=1 delivered.h264");
    EXPECT_EQ(counted, std::to_string(delivered.size()) + "\n") << "one decoded picture per access unit";
  }
}

// What camera encoders and other senders add to the family's framing, from
// the simulated camera: every picture sent reaches the host as one access
// unit, FFmpeg decodes each as exactly one picture, no line of trouble and no
// reset. A sender without the marker bit ends a picture only with the next
// one's timestamp, so the last picture sent is still being assembled when the
// sender stops.
TEST(mediaPath, EveryEncoderFramingDeliversEveryPictureSent) {
  const bool ffmpeg = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
  // Parses a framing name such as "aud+sei" into a camsim::Framing. A name the parser rejects
  // fails the test while the table is being built.
  auto framing = [](const char* names) {
    camsim::Framing f;
    EXPECT_TRUE(camsim::parseFraming(names, f)) << names;
    return f;
  };
  struct row {
    const char* name;
    camsim::Packetization packetization;
    camsim::Framing framing;
    size_t pictures;  // to wait for before the sender stops
  } rows[] = {
      {"the family's framing", camsim::Packetization::fuA, framing("family"), 40},
      {"delimiter first, sets in-band and in the SDP", camsim::Packetization::singleNal, framing("aud"), 40},
      {"delimiter first, sets in the SDP only", camsim::Packetization::fuA, framing("aud+sei"), 40},
      {"SEI before the SPS, no sets in the SDP", camsim::Packetization::singleNal, framing("sei+no-sdp-sets"), 40},
      {"no marker bit", camsim::Packetization::fuA, framing("no-marker"), 40},
      {"padding, sets in a padded STAP-A, none in the SDP", camsim::Packetization::stapA,
       framing("padding+no-sdp-sets"), 40},
      {"CSRC entries before the header extension", camsim::Packetization::fuA, framing("csrc"), 40},
      {"a new picture size, its sets in-band once", camsim::Packetization::fuA, framing("size-change"), 60},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    installRecorder();
    camsim::FleetOptions options;
    options.cameras = 1;
    options.clipPath = std::string(VARNHOLT_TESTDATA_DIR) + "/clip-320x240-25fps.h264";
    // The second clip supplies the 176x144 pictures, which the size-change row expects to find
    // decoded next to the 320x240 ones.
    options.secondClipPath = std::string(VARNHOLT_TESTDATA_DIR) + "/clip-176x144-25fps.h264";
    options.packetizations = {r.packetization};
    // Holds one framing per camera, like packetizations.
    options.framings = {r.framing};
    camsim::Fleet fleet(options);
    ASSERT_TRUE(fleet.start()) << fleet.lastError();

    pixelproCamera camera(3, instance().typeWord(), settingsFor("Sim", false, fleet.rtspPort(0)));
    sessionDriver driver{camera};
    driver.credentials = basicCredentials(options.username, options.password);
    ASSERT_TRUE(camera.connectStream("127.0.0.1", platform::tickMs()));
    ASSERT_TRUE(driver.until([&] { return records(1).size() >= r.pictures; }, 20000));
    fleet.drain();
    // Without marker bits, the last picture is closed only by a later timestamp, which never comes
    // after the drain. So one unit fewer is expected; with markers the counts must match exactly.
    const size_t pending = r.framing.noMarker ? 1 : 0;
    camsim::CameraCounters sent = fleet.counters(0);
    EXPECT_TRUE(driver.until(
        [&] {
          sent = fleet.counters(0);
          return records(1).size() + pending == sent.accessUnits;
        },
        5000));
    const std::vector<record> delivered = records(1);
    // Prints each row's totals to standard output, whatever the outcome.
    std::printf("[ %s ] %llu pictures sent, %zu delivered\n", r.name,
                static_cast<unsigned long long>(sent.accessUnits), delivered.size());
    EXPECT_EQ(delivered.size() + pending, sent.accessUnits);
    EXPECT_TRUE(camera.running()) << "no reset";
    for (const record& log : records(64)) EXPECT_LT(log.level(), 50u) << log.text();
    // The header extension is found behind the CSRC list: the camera's motion is reported.
    bool motion = false;
    // Every row, not only the CSRC one, must report motion. This shows that the extension is found
    // wherever the framing places it.
    for (const record& event : records(4)) motion = motion || event.text().find("Motion=\"1\"") != std::string::npos;
    EXPECT_TRUE(motion);
    camera.resetStream(false);

    // Key frames are the access units with an IDR slice, each with one SPS;
    // a leading delimiter stays first.
    std::string video;
    size_t keyFrames = 0;
    for (size_t i = 0; i < delivered.size(); ++i) {
      std::vector<int> types;
      const bytes& unit = delivered[i].data;
      for (size_t at = 0; at + 4 < unit.size(); ++at) {
        if (unit[at] == 0 && unit[at + 1] == 0 && unit[at + 2] == 0 && unit[at + 3] == 1) types.push_back(unit[at + 4] & 0x1F);
      }
      // A unit counts as a key frame when it holds exactly one IDR slice. It must then be frame
      // type 1 with exactly one SPS; otherwise it must be type 2 with no SPS.
      const bool idr = std::count(types.begin(), types.end(), 5) == 1;
      EXPECT_EQ(delivered[i].frameType(), idr ? 1 : 2) << "access unit " << i;
      EXPECT_EQ(std::count(types.begin(), types.end(), 7), idr ? 1 : 0) << "access unit " << i;
      // With delimiters, NAL type 9 must stay first, even in key frames that also carry an SPS.
      if (r.framing.delimiters) {
        EXPECT_EQ(types.front(), 9) << "access unit " << i;
      }
      keyFrames += idr;
      video.append(unit.begin(), unit.end());
    }
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered[0].frameType(), 1);
    // At least one key frame per 25 pictures, by integer division: 40 pictures need 1 and 60 need
    // 2.
    EXPECT_GE(keyFrames, r.pictures / 25);
    if (!ffmpeg) continue;
    testhost::tempDirectory directory;
    testhost::writeFile("delivered.h264", video);
    EXPECT_EQ(run("timeout 60 ffmpeg -nostdin -v error -i delivered.h264 -f null -"), "");
    const std::string counted = run(
        "timeout 60 ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of default=nokey=1:noprint_wrappers=1 delivered.h264");
    EXPECT_EQ(counted, std::to_string(delivered.size()) + "\n") << "one decoded picture per access unit";
    if (r.framing.sizeChange) {
      // sort -u reduces the per-frame "width,height" lines to the distinct sizes, sorted as text,
      // so 176 comes before 320.
      const std::string sizes = run(
          "timeout 60 ffprobe -v error -select_streams v:0 -show_entries frame=width,height "
          "-of csv=p=0 delivered.h264 | sort -u");
      EXPECT_EQ(sizes, "176,144\n320,240\n");
    }
  }
}

}  // namespace

#endif  // VARNHOLT_HAVE_CAMSIM
