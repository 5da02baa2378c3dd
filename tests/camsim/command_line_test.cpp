// camsim's command line: each option reaches the fleet's options or the
// program's, and every malformed one is refused with its reason.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string parse(std::vector<std::string> args, camsim::CommandLine& result) {
  args.insert(args.begin(), "camsim");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return camsim::parseCommandLine(static_cast<int>(argv.size()), argv.data(), result);
}

TEST(CommandLine, OptionsReachTheFleetAndTheProgram) {
  camsim::CommandLine line;
  ASSERT_EQ(parse({"--cameras", "3", "--clip", "c.h264", "--fps", "12.5", "--no-audio", "--user", "u", "--password",
                   "p", "--model", "ZN-X", "--motion-period", "1000", "--alarm-period", "0", "--fault", "cgi-silent=2",
                   "--fault-after", "7", "--packetization", "single-nal,stap-a", "--framing",
                   "family,aud+sei+no-sdp-sets,size-change", "--second-clip", "s.h264", "--setup",
                   "network.service:rtspport=8554", "--lenient", "--ports-file", "ports.txt",
                   "--camera-options", "cameras.txt", "--drain", "1.5",
                   "--duration", "30", "--session-timeout", "8", "--digest", "sha256-noqop=2", "--stale-every", "3=2",
                   "--server-requests", "500=3"},
                  line),
            "");
  const camsim::FleetOptions& fleet = line.fleet;
  EXPECT_EQ(fleet.cameras, 3);
  EXPECT_EQ(fleet.clipPath, "c.h264");
  EXPECT_DOUBLE_EQ(fleet.fps, 12.5);
  EXPECT_FALSE(fleet.audio);
  EXPECT_EQ(fleet.username, "u");
  EXPECT_EQ(fleet.password, "p");
  EXPECT_EQ(fleet.model, "ZN-X");
  EXPECT_EQ(fleet.motionPeriodMs, 1000);
  EXPECT_EQ(fleet.motionOnMs, 400);
  EXPECT_EQ(fleet.alarmPeriodMs, 0);
  ASSERT_EQ(fleet.faults.size(), 1u);
  EXPECT_EQ(fleet.faults[0].camera, 1) << "camera 2 counts from 1 on the command line";
  EXPECT_EQ(fleet.faultAfterUnits, 7u);
  EXPECT_EQ(fleet.packetizations.size(), 2u);
  ASSERT_EQ(fleet.framings.size(), 3u);
  EXPECT_EQ(camsim::framingName(fleet.framings[0]), "family");
  EXPECT_EQ(camsim::framingName(fleet.framings[1]), "aud+sei+no-sdp-sets");
  EXPECT_TRUE(fleet.framings[2].sizeChange);
  EXPECT_EQ(fleet.secondClipPath, "s.h264");
  EXPECT_EQ(fleet.setupOverrides.at("network.service").at("rtspport"), "8554");
  EXPECT_TRUE(fleet.lenient);
  EXPECT_EQ(line.portsFile, "ports.txt");
  EXPECT_EQ(line.cameraOptionsFile, "cameras.txt");
  EXPECT_DOUBLE_EQ(line.drain, 1.5);
  EXPECT_DOUBLE_EQ(line.duration, 30);
  // Fleet-wide rules, overridden per camera field by field.
  const camsim::CameraRules first = camsim::rulesFor(fleet.rules, 0), second = camsim::rulesFor(fleet.rules, 1),
                            third = camsim::rulesFor(fleet.rules, 2);
  EXPECT_EQ(first.sessionTimeoutS, 8);
  EXPECT_EQ(first.digest, camsim::DigestMode::off);
  EXPECT_EQ(second.sessionTimeoutS, 8);
  EXPECT_EQ(second.digest, camsim::DigestMode::sha256NoQop);
  EXPECT_EQ(second.staleEvery, 3);
  EXPECT_EQ(second.serverRequestMs, 0);
  EXPECT_EQ(third.serverRequestMs, 500);
  EXPECT_EQ(third.staleEvery, 0);
}

TEST(CommandLine, MalformedOptionsAreRefusedWithTheirReason) {
  struct row {
    std::vector<std::string> args;
    const char* problem;
  } rows[] = {
      {{}, "--cameras is required"},
      {{"--cameras", "0"}, "--cameras needs a whole number from 1 to 4096, not '0'"},
      {{"--cameras", "2x"}, "--cameras needs a whole number from 1 to 4096, not '2x'"},
      {{"--cameras"}, "--cameras needs a value"},
      {{"--cameras", "1", "--fps", "0"}, "--fps needs a number from 1.000000 to 240.000000, not '0'"},
      {{"--cameras", "1", "--fault", "nonsense"}, "unknown fault 'nonsense'"},
      {{"--cameras", "1", "--packetization", "fu-a,"}, "unknown packetization ''"},
      {{"--cameras", "1", "--framing", "aud+markers"}, "unknown framing 'aud+markers'"},
      {{"--cameras", "1", "--setup", "x=1"}, "--setup takes SECTION:KEY=VALUE, not 'x=1'"},
      {{"--cameras", "1", "--bogus"}, "unknown option '--bogus'"},
      // A fault for a camera that does not run is a usage error, wherever --cameras stands.
      {{"--fault", "rtsp-401=3", "--cameras", "2"}, "--fault rtsp-401=3 names camera 3, but --cameras runs 2"},
      {{"--cameras", "1", "--digest", "sha1"}, "unknown login 'sha1' (basic, md5, md5-noqop, sha256, sha256-noqop)"},
      {{"--cameras", "1", "--session-timeout", "0"}, "--session-timeout needs a whole number from 1 to 86400000, not '0'"},
  };
  for (const row& r : rows) {
    camsim::CommandLine line;
    EXPECT_EQ(parse(r.args, line), r.problem) << (r.args.empty() ? "" : r.args.back());
  }
}

TEST(CommandLine, HelpAndVersionEndTheReading) {
  camsim::CommandLine line;
  EXPECT_EQ(parse({"--help", "--bogus"}, line), "");
  EXPECT_TRUE(line.help);
  camsim::CommandLine other;
  EXPECT_EQ(parse({"--fps", "x", "--version"}, other), "--fps needs a number from 1.000000 to 240.000000, not 'x'");
  EXPECT_FALSE(other.version);
}

}  // namespace
