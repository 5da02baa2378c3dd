// Streaming end to end: the built plug-in, loaded like a host loads it,
// against simulated cameras on 127.0.0.1 — the RTSP exchange, the frame
// records, resets and reconnection, settings changes and the settings file
// read back at the next Open.
#include <gtest/gtest.h>

#ifdef VARNHOLT_HAVE_CAMSIM

#include <chrono>
#include <cstdio>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boundary/fleet_fixture.h"
#include "boundary/plugin_library.h"
#include "camsim/fleet.h"
#include "testhost/polling.h"
#include "testhost/recording_host.h"
#include "testhost/temp_dir.h"

namespace {

using testhost::pluginLibrary;
using testhost::record;
using testhost::eventually;
using testhost::recorder;

const char credentials[] = "QURNSU46NTgxMw==";  // ADMIN:5813

std::string attribute(const std::string& text, const std::string& name, size_t from = 0) {
  size_t at = text.find(" " + name + "=\"", from);
  if (at == std::string::npos) return std::string();
  at += name.size() + 3;
  return text.substr(at, text.find('"', at) - at);
}

size_t countKind(uint32_t kind) { return recorder::get().ofKind(kind).size(); }

std::string lastSettings() {
  std::vector<record> documents = recorder::get().ofKind(256);
  return documents.empty() ? std::string() : documents.back().text();
}

class Streaming : public testhost::pluginWithFleet {
 protected:
  camsim::FleetOptions fleetOptions(int cameras, bool audio) {
    camsim::FleetOptions options;
    options.cameras = cameras;
    options.clipPath = VARNHOLT_TESTDATA_DIR "/clip-320x240-25fps.h264";
    options.audio = audio;
    options.username = "ADMIN";
    options.password = "5813";
    return options;
  }

  static std::vector<record> videoFrames(uint32_t typeWord) {
    std::vector<record> frames;
    for (const record& r : recorder::get().ofKind(1)) {
      if (r.typeWord() == typeWord) frames.push_back(r);
    }
    return frames;
  }
};

TEST_F(Streaming, AudioSessionRequestsFramesAndReports) {
  camsim::Fleet fleet(fleetOptions(1, true));
  ASSERT_TRUE(fleet.start()) << fleet.lastError();
  startPlugin(fleet);
  ASSERT_TRUE(eventually([] { return videoFrames(0x420100).size() >= 30; }, 20000))
      << "video frames: " << videoFrames(0x420100).size();
  stopPlugin();

  // The four requests, byte for byte.
  std::vector<std::string> requests = fleet.rtspRequests(0);
  ASSERT_GE(requests.size(), 4u);
  const std::string url = "rtsp://127.0.0.1/gnz_media/main";
  std::string sessionId = requests[2].substr(requests[2].find("Session: ") + 9);
  sessionId = sessionId.substr(0, sessionId.find("\r\n"));
  EXPECT_EQ(requests[0], "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\nAuthorization: Basic " +
                             credentials + "\r\n\r\n");
  EXPECT_EQ(requests[1], "SETUP " + url + "/track0 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                         "Authorization: Basic " + credentials + "\r\n\r\n");
  EXPECT_EQ(requests[2], "SETUP " + url + "/track1 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"
                         "Session: " + sessionId + "\r\nAuthorization: Basic " + credentials + "\r\n\r\n");
  EXPECT_EQ(requests[3], "PLAY " + url + " RTSP/1.0\r\nCSeq: 4\r\nSession: " + sessionId + "\r\nAuthorization: Basic " +
                             credentials + "\r\n\r\n");
  EXPECT_EQ(sessionId.find(';'), std::string::npos);

  // Connected 1 comes before the first video frame, which starts with the SPS.
  std::vector<record> all = recorder::get().all();
  size_t connected = all.size(), firstVideo = all.size(), firstAudio = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (connected == all.size() && all[i].kind() == 4 && all[i].text().find("Connected=\"1\"") != std::string::npos) {
      connected = i;
    }
    if (firstVideo == all.size() && all[i].kind() == 1) firstVideo = i;
    if (firstAudio == all.size() && all[i].kind() == 2) firstAudio = i;
  }
  ASSERT_LT(connected, firstVideo);
  EXPECT_NE(all[connected].text().find("<Device Number=\"1\"><Codec><Encoder Number=\"0\"><Channel Number=\"0\" "
                                       "Connected=\"1\""),
            std::string::npos);
  const record& first = all[firstVideo];
  EXPECT_EQ(first.frameType(), 1);
  ASSERT_GE(first.data.size(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(first.data.begin(), first.data.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
  EXPECT_EQ(first.formatWord(), 0x1000040u);
  ASSERT_LT(firstAudio, all.size());
  EXPECT_EQ(all[firstAudio].typeWord(), 0x420110u);
  EXPECT_EQ(all[firstAudio].formatWord(), 0x1000080u);

  // Every frame after the first key frame: type 1 starts with SPS, type 2 with a slice.
  std::vector<record> frames = videoFrames(0x420100);
  for (const record& frame : frames) {
    ASSERT_GE(frame.data.size(), 5u);
    uint8_t nal = frame.data[4] & 0x1F;
    EXPECT_EQ(frame.frameType(), nal == 7 ? 1 : 2);
  }

  // Where FFmpeg is installed, the delivered video decodes cleanly, every frame of it.
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) return;
  {
    std::ofstream out("video.h264", std::ios::binary);
    for (const record& frame : frames) out.write(reinterpret_cast<const char*>(frame.data.data()), frame.data.size());
  }
  FILE* pipe = popen("ffmpeg -nostdin -v error -i video.h264 -f null - 2>&1; "
                     "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                     "-of default=nokey=1:noprint_wrappers=1 video.h264 2>&1",
                     "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
  pclose(pipe);
  EXPECT_EQ(output, std::to_string(frames.size()) + "\n") << "FFmpeg errors or frame count";
}

TEST_F(Streaming, WithoutAudioTheSessionHasThreeRequests) {
  camsim::Fleet fleet(fleetOptions(1, false));
  ASSERT_TRUE(fleet.start()) << fleet.lastError();
  startPlugin(fleet);
  ASSERT_TRUE(eventually([] { return !videoFrames(0x420100).empty(); }, 20000));
  stopPlugin();
  std::vector<std::string> requests = fleet.rtspRequests(0);
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].substr(0, 9), "DESCRIBE ");
  EXPECT_NE(requests[1].find("/track0 RTSP/1.0\r\nCSeq: 2\r\n"), std::string::npos);
  EXPECT_EQ(requests[2].substr(0, 5), "PLAY ");
  EXPECT_NE(requests[2].find("CSeq: 4\r\n"), std::string::npos);
  EXPECT_EQ(countKind(2), 0u);
}

TEST_F(Streaming, SequenceGapResetsReportsAndReconnects) {
  camsim::FleetOptions options = fleetOptions(2, false);
  options.faults.push_back(camsim::FaultRule{camsim::Fault::RtspSequenceGap, 0});
  options.faultAfterUnits = 30;
  camsim::Fleet fleet(options);
  ASSERT_TRUE(fleet.start()) << fleet.lastError();
  startPlugin(fleet);
  auto connections = [](int connected) {
    int count = 0;
    for (const record& r : recorder::get().ofKind(4)) {
      if (r.text().find("<Device Number=\"1\">") != std::string::npos &&
          r.text().find("Connected=\"" + std::to_string(connected) + "\"") != std::string::npos) {
        ++count;
      }
    }
    return count;
  };
  bool reconnected = eventually([&] { return connections(0) >= 1 && connections(1) >= 2; }, 20000);
  size_t otherBefore = videoFrames(0x420200).size();
  ASSERT_TRUE(eventually([&] { return videoFrames(0x420200).size() > otherBefore + 10; }, 5000));
  stopPlugin();
  ASSERT_TRUE(reconnected) << "Connected 0: " << connections(0) << ", Connected 1: " << connections(1);
  bool logged = false;
  for (const record& r : recorder::get().ofKind(64)) {
    std::string line = r.text();
    if (line.rfind("Camera received sequence ", 0) == 0 && line.find(" expected ") != std::string::npos) {
      logged = r.level() == 50;
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_GE(fleet.counters(0).rtspSessions, 2u);
  EXPECT_EQ(fleet.counters(1).rtspSessions, 1u);  // the other camera kept streaming
}

TEST_F(Streaming, ChangeDocumentReachesTheCameraAndTheSettings) {
  camsim::Fleet fleet(fleetOptions(1, false));
  ASSERT_TRUE(fleet.start()) << fleet.lastError();
  startPlugin(fleet);
  ASSERT_TRUE(eventually([] { return !videoFrames(0x420100).empty(); }, 20000));
  send("<Halden Delta=\"1\"><Devices ID=\"4325376\"><Device Number=\"1\"><Codec><Encoder Number=\"0\">"
       "<Channel Number=\"0\" Width=\"1280\" Height=\"720\" Framerate=\"12\" Quality=\"5\"/></Encoder></Codec>"
       "<Video><Input Number=\"0\" Brightness=\"50\"/></Video></Device></Devices></Halden>");
  bool applied = eventually(
      [&] {
        return fleet.setupValue(0, "video.codec", "resolution0") == "1280x720" &&
               lastSettings().find("Width=\"1280\" Height=\"720\"") != std::string::npos &&
               fleet.counters(0).rtspSessions >= 2;
      },
      20000);
  stopPlugin();
  ASSERT_TRUE(applied) << lastSettings();
  EXPECT_EQ(fleet.setupValue(0, "video.codec", "resolution1"), "640x480");
  EXPECT_EQ(fleet.setupValue(0, "video.codec", "fps0"), "12");
  EXPECT_EQ(fleet.setupValue(0, "video.camera", "img_bright"), "15");
  // The Encoder element restarted the stream (waited for above).
}

TEST_F(Streaming, SettingsFileRestoresTheCameraAtTheNextOpen) {
  std::string learnt;
  {
    camsim::FleetOptions options = fleetOptions(1, false);
    options.setupOverrides["video.install"]["ff_mode"] = "50";
    options.setupOverrides["video.camera"]["img_bright"] = "9";
    camsim::Fleet fleet(options);
    ASSERT_TRUE(fleet.start()) << fleet.lastError();
    startPlugin(fleet);
    ASSERT_TRUE(eventually([] { return lastSettings().find("Name=\"ZN-C2M\"") != std::string::npos; }, 20000));
    stopPlugin();
    learnt = lastSettings();
    library.unloadPlugin();
  }
  // The camera is gone: what the next Open reports comes from the file.
  recorder::get().clear();
  ASSERT_EQ(library.loadWith(&recorder::callback), 0);
  ASSERT_EQ(library.openPlugin(), 0);
  std::string reopened = lastSettings();
  EXPECT_EQ(attribute(reopened, "Name"), "ZN-C2M");
  EXPECT_EQ(attribute(reopened, "Serial"), attribute(learnt, "Serial"));
  EXPECT_EQ(attribute(reopened, "Steps", reopened.find("<Framerate")),
            "2.1,2.3,2.5,2.8,3.1,3.6,4.2,5,6.3,8.3,12.5,25");
  EXPECT_EQ(attribute(reopened, "Brightness"), "30");  // 9 on the camera's scale
  // The image values and the stream channel are those the camera reported.
  auto element = [](const std::string& text, const std::string& start) {
    size_t at = text.find(start);
    return at == std::string::npos ? std::string() : text.substr(at, text.find('>', at) - at);
  };
  for (const char* start : {"<Input Number=\"0\" Name=\"Camera\"", "<Channel Number=\"0\"", "<Motion Left="}) {
    EXPECT_EQ(element(reopened, start), element(learnt, start)) << start;
    EXPECT_FALSE(element(learnt, start).empty()) << start;
  }
}

}  // namespace

#endif  // VARNHOLT_HAVE_CAMSIM
