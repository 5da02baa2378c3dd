// The fleet as a whole: ports, scale on one thread, stopping, and the program.
#include "fleet_fixture.h"
#include "wire_client.h"

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace camsim_test {
namespace {

namespace fs = std::filesystem;

fs::path tempPath(const std::string& name) {
  return fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
}

std::vector<std::string> lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int threadsOfThisProcess() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

TEST(FleetTest, PortsFileHasOneLinePerCamera) {
  auto fleet = startFleet(fleetOptions(3));
  fs::path path = tempPath("camsim-ports");
  ASSERT_TRUE(fleet->writePortsFile(path.string()));
  std::vector<std::string> got = lines(path);
  fs::remove(path);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i], std::to_string(i + 1) + " " + std::to_string(fleet->httpPort(i)) + " " +
                          std::to_string(fleet->rtspPort(i)));
    EXPECT_NE(fleet->httpPort(i), fleet->rtspPort(i));
  }
}

TEST(FleetTest, StartFailsWithAMessageForABadClip) {
  camsim::FleetOptions options = fleetOptions();
  options.clipPath = tempPath("camsim-no-such-clip").string();
  camsim::Fleet fleet(options);
  EXPECT_FALSE(fleet.start());
  EXPECT_NE(fleet.lastError().find(options.clipPath), std::string::npos) << fleet.lastError();
}

// "{n}" in the clip path names each camera's own clip: camera 1 loads
// ...-1.h264, camera 2 ...-2.h264, and a missing one stops the start.
TEST(FleetTest, ClipPathWithCameraNumberLoadsOneClipPerCamera) {
  const fs::path first = tempPath("camsim-own-clip") += "-1.h264";
  const fs::path second = tempPath("camsim-own-clip") += "-2.h264";
  fs::copy_file(CAMSIM_TEST_CLIP, first, fs::copy_options::overwrite_existing);
  camsim::FleetOptions options = fleetOptions(2);
  options.clipPath = (tempPath("camsim-own-clip") += "-{n}.h264").string();
  {
    camsim::Fleet fleet(options);
    EXPECT_FALSE(fleet.start());
    EXPECT_NE(fleet.lastError().find(second.string()), std::string::npos) << fleet.lastError();
  }
  fs::copy_file(CAMSIM_TEST_CLIP, second, fs::copy_options::overwrite_existing);
  {
    camsim::Fleet fleet(options);
    EXPECT_TRUE(fleet.start()) << fleet.lastError();
    EXPECT_GT(fleet.clip().units.size(), 0u);
  }
  fs::remove(first);
  fs::remove(second);
}

TEST(FleetTest, TwoHundredFiftySixCamerasStreamFromOneThread) {
  constexpr int kCameras = 256;
  int threadsBefore = threadsOfThisProcess();
  auto fleet = startFleet(fleetOptions(kCameras));
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime starts a helper thread with the first thread
  // the program creates.
  EXPECT_LE(threadsOfThisProcess() - threadsBefore, 2) << "one I/O thread for the whole fleet";
#else
  EXPECT_EQ(threadsOfThisProcess(), threadsBefore + 1) << "one I/O thread for the whole fleet";
#endif

  std::vector<std::unique_ptr<RtspWire>> wires;
  for (int i = 0; i < kCameras; ++i) {
    wires.push_back(std::make_unique<RtspWire>(fleet->rtspPort(i)));
    std::string error;
    ASSERT_TRUE(playSession(*wires.back(), goodCredentials(), false, &error)) << "camera " << i << ": " << error;
  }
  std::this_thread::sleep_for(Millis(1000));

  // A second of stream is about 25 frames, all waiting in the socket buffers.
  for (int i = 0; i < kCameras; ++i) {
    FuaAssembler video;
    std::string problem;
    RtpPacket p;
    while (video.units.size() < 20 && wires[i]->packet(p, Millis(500)) == RtspWire::Next::Packet)
      ASSERT_TRUE(video.add(p, problem)) << "camera " << i << ": " << problem;
    EXPECT_EQ(video.units.size(), 20u) << "camera " << i;
    EXPECT_EQ(fleet->counters(i).rtspSessions, 1u);
  }
}

TEST(FleetTest, StopIsPromptWithClientsHangingOn) {
  camsim::FleetOptions options = fleetOptions();
  options.faults.push_back({camsim::Fault::CgiSilent, 0});
  auto fleet = startFleet(options);
  int silent = connectLoopback(fleet->httpPort(0));
  ASSERT_GE(silent, 0);
  std::string request = cgiRequestText("get_setup.video.install", goodCredentials());
  ASSERT_EQ(::send(silent, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  RtspWire streaming(fleet->rtspPort(0));  // plays and is never read
  ASSERT_TRUE(playSession(streaming, goodCredentials(), true));
  std::this_thread::sleep_for(Millis(200));

  auto began = Clock::now();
  fleet->stop();
  EXPECT_LT(Clock::now() - began, Millis(1000));
  // Both connections are closed by the stop.
  char byte;
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
  ::close(silent);
  RtpPacket p;
  RtspWire::Next next;
  while ((next = streaming.packet(p, Millis(1000))) == RtspWire::Next::Packet) {
  }
  EXPECT_EQ(next, RtspWire::Next::Closed);
  // What was observed stays readable after the stop.
  EXPECT_EQ(fleet->counters(0).cgiRequests, 1u);
}

// Runs the program; returns its exit status and what it printed.
int runProgram(const std::vector<std::string>& args, std::string& output, pid_t* started = nullptr,
               const std::function<void(pid_t)>& whileRunning = nullptr, const std::string& path = CAMSIM_PROGRAM) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    ::close(out[0]);
    std::vector<char*> argv;
    std::string program = path;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(out[1]);
  if (started) *started = pid;
  if (whileRunning) whileRunning(pid);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(ProgramTest, BadUsageIsOneLineAndExitCode2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--cameras", "zero"},
      {"--cameras", "2", "--fault", "no-such-fault"},
      {"--cameras", "2", "--fault", "rtsp-401=0"},  // cameras are numbered from 1
      {"--cameras", "2", "--bogus"},
      {"--cameras"},
  };
  for (const auto& args : cases) {
    std::string output;
    int status = runProgram(args, output);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << output;
    EXPECT_EQ(output.rfind("camsim: ", 0), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  }
}

TEST(ProgramTest, RunsUntilSigtermThenPrintsCounters) {
  fs::path ports = tempPath("camsim-program-ports");
  fs::remove(ports);
  std::string output;
  int status = runProgram(
      {"--cameras", "2", "--ports-file", ports.string(), "--clip", CAMSIM_TEST_CLIP}, output, nullptr,
      [&](pid_t pid) {
        auto until = Clock::now() + Millis(5000);
        while (lines(ports).size() < 2 && Clock::now() < until) std::this_thread::sleep_for(Millis(20));
        std::vector<std::string> got = lines(ports);
        ASSERT_EQ(got.size(), 2u);
        uint16_t http = static_cast<uint16_t>(std::stoi(got[1].substr(got[1].find(' ') + 1)));
        std::string reply = exchangeUntilClose(http, cgiRequestText("get_setup.system.info", goodCredentials()));
        EXPECT_EQ(replyValue(reply, "return_code"), "0");
        kill(pid, SIGTERM);
      });
  fs::remove(ports);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("camera 1 http "), std::string::npos) << output;
  EXPECT_NE(output.find("camera 2 http "), std::string::npos) << output;
  EXPECT_EQ(output.find("camera 0 "), std::string::npos) << output;
  EXPECT_NE(output.find("access-units"), std::string::npos) << output;
  // Camera 2 (the second line of the ports file) answered one CGI request;
  // its counter row says so.
  std::istringstream rows(output.substr(output.find("skipped-frames")));
  std::string header, row0, row1;
  std::getline(rows, header);
  std::getline(rows, row0);
  std::getline(rows, row1);
  std::istringstream fields(row1);
  long cam, units, audio, cgi;
  fields >> cam >> units >> audio >> cgi;
  EXPECT_EQ(cam, 2);
  EXPECT_EQ(cgi, 1);
}

// camsim streams the clip beside it when --clip names none, and without one
// there it asks for --clip: no path of the building machine is compiled in.
TEST(ProgramTest, ClipIsFoundBesideTheProgramOrRequired) {
  fs::path folder = tempPath("camsim-alone");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path program = folder / "camsim";
  fs::copy_file(CAMSIM_PROGRAM, program);
  std::string output;
  int status = runProgram({"--cameras", "1", "--duration", "0.2"}, output, nullptr, nullptr, program.string());
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 2) << output;
  EXPECT_NE(output.find("--clip is required"), std::string::npos) << output;

  fs::copy_file(CAMSIM_TEST_CLIP, folder / "clip-320x240-25fps.h264");
  output.clear();
  status = runProgram({"--cameras", "1", "--duration", "0.2"}, output, nullptr, nullptr, program.string());
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find((folder / "clip-320x240-25fps.h264").string()), std::string::npos) << output;

  output.clear();
  status = runProgram({"--version"}, output, nullptr, nullptr, program.string());
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output.rfind("camsim ", 0), 0u) << output;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace camsim_test
