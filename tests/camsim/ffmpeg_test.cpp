// A general-purpose player must play a camera's stream without complaint.
#include "fleet_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace camsim_test {
namespace {

TEST(FfmpegTest, PlaysVideoAndAudioWithoutAnErrorLine) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not on PATH";
  camsim::FleetOptions options = fleetOptions();
  options.lenient = true;  // FFmpeg's own requests
  auto fleet = startFleet(options);
  // The cameras want credentials for DESCRIBE, so they go into the URL.
  std::string command = "timeout 30 ffmpeg -nostdin -v error -rtsp_transport tcp -i rtsp://ADMIN:5813@127.0.0.1:" +
                        std::to_string(fleet->rtspPort(0)) + "/gnz_media/main -t 2 -f null - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output, "");

  camsim::CameraCounters c = fleet->counters(0);
  EXPECT_EQ(c.rtspSessions, 1u);
  EXPECT_GE(c.accessUnits, 40u) << "two seconds at 25 frames a second";
  EXPECT_GT(c.audioPackets, 0u);
}

}  // namespace
}  // namespace camsim_test
