// Streaming end to end: the built plug-in, loaded like a host loads it,
// against simulated cameras on 127.0.0.1 — the RTSP exchange, the frame
// records, resets and reconnection, settings changes and the settings file
// read back at the next Open.
#include <gtest/gtest.h>

#ifdef VARNHOLT_HAVE_CAMSIM

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

// Cameras that end a silent session after 6 s, send requests between the
// frames, or take only a Digest login (with stale nonces): each streams
// about 2.5 time-outs in one session, kept by the OPTIONS keep-alive, with no
// refusal, no reconnect and no trouble line; the strict fleet takes every
// request's form.
TEST_F(Streaming, SessionTimeOutAndDigestCamerasKeepOneSession) {
  camsim::FleetOptions options = fleetOptions(3, false);
  camsim::CameraRules timeout;
  timeout.camera = 0;
  timeout.sessionTimeoutS = 6;
  timeout.serverRequestMs = 1000;
  camsim::CameraRules md5 = timeout;
  md5.camera = 1;
  md5.digest = camsim::DigestMode::md5;
  md5.staleEvery = 5;
  camsim::CameraRules sha256 = timeout;
  sha256.camera = 2;
  sha256.digest = camsim::DigestMode::sha256NoQop;
  options.rules = {timeout, md5, sha256};
  camsim::Fleet fleet(options);
  ASSERT_TRUE(fleet.start()) << fleet.lastError();
  startPlugin(fleet);
  const uint32_t typeWords[] = {0x420100, 0x420200, 0x420300};
  ASSERT_TRUE(eventually([&] {
    for (uint32_t typeWord : typeWords)
      if (videoFrames(typeWord).empty()) return false;
    return true;
  }, 20000));
  std::this_thread::sleep_for(std::chrono::seconds(15));
  const std::vector<record> logs = recorder::get().ofKind(64);
  stopPlugin();
  for (int camera = 0; camera < 3; ++camera) {
    SCOPED_TRACE(camera + 1);
    const camsim::CameraCounters counters = fleet.counters(camera);
    EXPECT_EQ(counters.rtspSessions, 1u);
    EXPECT_EQ(counters.sessionTimeouts, 0u);
    EXPECT_GE(counters.keepAlives, 4u);
    EXPECT_EQ(counters.digestRefusals, 0u);
    EXPECT_EQ(counters.badCgiRequests + counters.badRtspRequests, 0u) << ::testing::PrintToString(counters.rejections);
    // 25 pictures a second over at least 15 s: none lost to a reconnect.
    EXPECT_GE(videoFrames(typeWords[camera]).size(), 15u * 25u - 25u);
  }
  for (const record& r : logs) EXPECT_LT(r.level(), 50u) << r.text();
  for (const record& r : recorder::get().ofKind(4)) {
    EXPECT_EQ(r.text().find("Connected=\"0\""), std::string::npos) << "no reset: " << r.text();
  }
  // The Digest cameras saw Digest answers after the first Basic request.
  const std::vector<std::string> requests = fleet.rtspRequests(1);
  ASSERT_GE(requests.size(), 5u);
  EXPECT_NE(requests[0].find("Authorization: Basic "), std::string::npos);
  EXPECT_NE(requests.back().find("Authorization: Digest username=\"ADMIN\""), std::string::npos);
  EXPECT_NE(fleet.cgiRequests(2).back().find("Authorization: Digest username=\"ADMIN\""), std::string::npos);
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

TEST_F(Streaming, RepeatedDeviceElementRestartsTheQueriesAndTheStream) {
  camsim::Fleet fleet(fleetOptions(1, false));
  ASSERT_TRUE(fleet.start()) << fleet.lastError();
  startPlugin(fleet);
  ASSERT_TRUE(eventually([] { return !videoFrames(0x420100).empty(); }, 20000));
  const uint64_t queriesBefore = fleet.counters(0).cgiRequests;
  ASSERT_EQ(fleet.counters(0).rtspSessions, 1u);
  auto lost = [] {
    for (const record& r : recorder::get().ofKind(4))
      if (r.text().find("Connected=\"0\"") != std::string::npos) return true;
    return false;
  };
  ASSERT_FALSE(lost());

  // The same attributes again: nothing differs, yet the device starts over.
  send("<Halden Delta=\"1\"><Devices ID=\"4325376\"><Device Number=\"1\" ipAddress=\"127.0.0.1\" Port=\"" +
       std::to_string(fleet.httpPort(0)) + "\" username=\"ADMIN\" password=\"5813\"/></Devices></Halden>");
  bool restarted = eventually(
      [&] { return fleet.counters(0).rtspSessions >= 2 && fleet.counters(0).cgiRequests >= queriesBefore + 10; },
      20000);
  stopPlugin();
  EXPECT_TRUE(restarted) << "sessions " << fleet.counters(0).rtspSessions << ", CGI requests "
                         << fleet.counters(0).cgiRequests << " (" << queriesBefore << " before)";
  EXPECT_TRUE(lost()) << "the running stream ends with a Connected 0 report";
  std::vector<std::string> cgi = fleet.cgiRequests(0);
  size_t queries = 0;
  for (size_t i = static_cast<size_t>(queriesBefore); i < cgi.size(); ++i)
    queries += cgi[i].find("gnz_api=get_setup.") != std::string::npos ? 1 : 0;
  EXPECT_GE(queries, 10u);
}

TEST_F(Streaming, ChangeDocumentReachesTheCameraAndTheSettings) {
  camsim::FleetOptions options = fleetOptions(1, false);
  // Not the value the document asks for, so that only a write can make it 15.
  options.setupOverrides["video.camera"]["img_bright"] = "4";
  camsim::Fleet fleet(options);
  ASSERT_TRUE(fleet.start()) << fleet.lastError();
  startPlugin(fleet);
  ASSERT_TRUE(eventually([] { return !videoFrames(0x420100).empty(); }, 20000));
  send("<Halden Delta=\"1\"><Devices ID=\"4325376\"><Device Number=\"1\"><Codec><Encoder Number=\"0\">"
       "<Channel Number=\"0\" Width=\"1280\" Height=\"720\" Framerate=\"12\" Quality=\"5\"/></Encoder></Codec>"
       "<Video><Input Number=\"0\" Brightness=\"50\"/></Video></Device></Devices></Halden>");
  bool applied = eventually(
      [&] {
        return fleet.setupValue(0, "video.codec", "resolution0") == "1280x720" &&
               fleet.setupValue(0, "video.camera", "img_bright") == "15" &&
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

#ifndef _WIN32

// GStreamer's RTSP server in a process of its own (tests/rtsp_server/serve.py)
// with one of its set-ups, stopped with the object. port() is 0 when it could
// not start.
class realRtspServer {
 public:
  // Each set-up has files of its own: ctest may run set-ups side by side.
  realRtspServer(const std::string& setup, int pictures)
      : portsFile_("rtsp-server-port-" + setup + ".txt") {
    std::remove(portsFile_.c_str());
    std::remove((portsFile_ + ".sent").c_str());
    const std::string count = std::to_string(pictures);
    pid_ = fork();
    if (pid_ == 0) {
      // Debian's interpreter carries GStreamer's bindings; another python3
      // earlier on the PATH may not. Its full name goes in argv[0] too: the
      // interpreter finds its library folders from that name.
      const char* script = VARNHOLT_RTSP_SERVER_SCRIPT;
      if (access("/usr/bin/python3", X_OK) == 0)
        execl("/usr/bin/python3", "/usr/bin/python3", script, portsFile_.c_str(), "120", setup.c_str(), count.c_str(),
              static_cast<char*>(nullptr));
      execlp("python3", "python3", script, portsFile_.c_str(), "120", setup.c_str(), count.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(portsFile_);
      unsigned port = 0;
      if (in >> port) {
        port_ = static_cast<uint16_t>(port);
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {  // ended: it cannot serve here
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~realRtspServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  uint16_t port() const { return port_; }
  // What the server sent once its streams have ended: pictures (video RTP
  // packets with the marker) and audio RTP packets; false until then.
  bool sent(size_t& video, size_t& audio) const {
    std::ifstream in(portsFile_ + ".sent");
    std::string kind;
    size_t count = 0;
    bool any = false;
    while (in >> kind >> count) {
      (kind == "video" ? video : audio) = count;
      any = true;
    }
    return any;
  }

 private:
  const std::string portsFile_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// The NAL unit types of an Annex B access unit, in order.
std::vector<int> nalTypes(const std::vector<uint8_t>& unit) {
  std::vector<int> types;
  for (size_t i = 0; i + 4 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1) {
      types.push_back(unit[i + 4] & 0x1F);
      i += 3;
    }
  }
  return types;
}

std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

// The real server's set-ups: every picture and audio packet it sent reaches
// the host, each picture as one access unit of all its slices (key frames led
// by SPS and PPS after the encoder's access unit delimiter, which stays
// first), with no sequence reset or trouble line, and FFmpeg decodes one
// picture per access unit.
struct serverSetup {
  const char* name;
  int pictures;  // the server's video source stops after these
  size_t slices;  // per picture
};

// ctest lists the set-up by its name.
void PrintTo(const serverSetup& setup, std::ostream* out) { *out << setup.name; }

class RealRtspServer : public Streaming, public ::testing::WithParamInterface<serverSetup> {};

TEST_P(RealRtspServer, DeliversEveryPictureSentOnePerAccessUnit) {
  const serverSetup setup = GetParam();
  realRtspServer server(setup.name, setup.pictures);
  if (server.port() == 0) GTEST_SKIP() << "GStreamer's RTSP server cannot start here (see tests/rtsp_server/serve.py)";
  ASSERT_EQ(std::system("ffmpeg -version >/dev/null 2>&1"), 0) << "ffmpeg is needed to check the stream";
  const bool audio = std::string(setup.name) == "audio";

  // The camera's CGI side from camsim, pointing at the real server's port.
  camsim::FleetOptions options = fleetOptions(1, audio);
  options.setupOverrides["network.service"]["rtspport"] = std::to_string(server.port());
  camsim::Fleet fleet(options);
  ASSERT_TRUE(fleet.start()) << fleet.lastError();
  startPlugin(fleet);
  size_t sentVideo = 0, sentAudio = 0;
  const bool ended = eventually([&] { return server.sent(sentVideo, sentAudio); }, 60000);
  // What the server sent arrives within a few passes after its end.
  eventually([&] { return videoFrames(0x420100).size() >= sentVideo && countKind(2) >= sentAudio; }, 10000);
  const std::vector<record> logs = recorder::get().ofKind(64);  // before Read's own closing line
  stopPlugin();
  ASSERT_TRUE(ended) << "the server's streams did not end";
  std::vector<record> frames = videoFrames(0x420100);
  std::printf("[ server   ] %s: pictures sent %zu delivered %zu, audio packets sent %zu delivered %zu\n", setup.name,
              sentVideo, frames.size(), sentAudio, countKind(2));
  EXPECT_EQ(fleet.counters(0).rtspSessions, 0u) << "the media came from the real server";
  // No tolerance: over TCP nothing is lost, and every picture the server sent
  // after PLAY, the first a key frame, reaches the host.
  EXPECT_GT(sentVideo, 0u);
  EXPECT_EQ(frames.size(), sentVideo);
  EXPECT_EQ(countKind(2), sentAudio);
  if (audio) {
    EXPECT_GT(sentAudio, 0u);
  }

  // Nothing went wrong: no sequence reset, no frame too large, no time-out,
  // no socket trouble.
  for (const record& r : logs) EXPECT_LT(r.level(), 50u) << r.text();
  size_t connected = 0;
  for (const record& r : recorder::get().ofKind(4)) {
    EXPECT_EQ(r.text().find("Connected=\"0\""), std::string::npos) << "no reset: " << r.text();
    connected += r.text().find("Connected=\"1\"") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(connected, 1u);

  // One picture per access unit; key frames start with SPS and PPS.
  const std::string file = std::string("real-server-") + setup.name + ".h264";
  std::ofstream out(file, std::ios::binary);
  size_t keyFrames = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<int> types = nalTypes(frames[i].data);
    size_t slices = 0;
    for (int type : types) slices += type == 1 || type == 5 ? 1 : 0;
    EXPECT_EQ(slices, setup.slices) << "access unit " << i;
    const bool delimited = std::string(setup.name) != "undelimited";
    EXPECT_EQ(std::count(types.begin(), types.end(), 9), delimited ? 1 : 0) << "access unit " << i;
    const size_t first = delimited && !types.empty() && types.front() == 9 ? 1 : 0;
    EXPECT_EQ(first, delimited ? 1u : 0u) << "access unit " << i;
    if (frames[i].frameType() == 1) {
      ++keyFrames;
      ASSERT_GE(types.size(), first + 3) << "access unit " << i;
      EXPECT_EQ(std::vector<int>(types.begin() + static_cast<long>(first), types.begin() + static_cast<long>(first) + 2),
                (std::vector<int>{7, 8}))
          << "access unit " << i;
      EXPECT_EQ(types.back(), 5) << "access unit " << i;
    }
    out.write(reinterpret_cast<const char*>(frames[i].data.data()), static_cast<std::streamsize>(frames[i].data.size()));
  }
  out.close();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].frameType(), 1);
  EXPECT_GE(keyFrames, 2u);

  EXPECT_EQ(commandOutput("ffmpeg -nostdin -v error -i " + file + " -f null - 2>&1"), "");
  std::string counted = commandOutput(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of default=nokey=1:noprint_wrappers=1 " + file + " 2>&1");
  EXPECT_EQ(counted, std::to_string(frames.size()) + "\n") << "one decoded picture per access unit";
}

INSTANTIATE_TEST_SUITE_P(Setups, RealRtspServer,
                         ::testing::Values(serverSetup{"family", 100, 1}, serverSetup{"typical", 100, 1},
                                           serverSetup{"slices", 100, 4}, serverSetup{"inband", 100, 1},
                                           serverSetup{"hd", 75, 1}, serverSetup{"audio", 100, 1},
                                           serverSetup{"undelimited", 100, 1}, serverSetup{"aggregate", 100, 1},
                                           serverSetup{"digest", 150, 1}),
                         [](const ::testing::TestParamInfo<serverSetup>& info) { return std::string(info.param.name); });

#endif  // _WIN32

}  // namespace

#endif  // VARNHOLT_HAVE_CAMSIM
