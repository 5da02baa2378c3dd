// What varnholt-host tells about each camera: the state and reason that the
// plug-in's log lines and channel reports give, and to which camera a log
// line belongs.
#include "camera_condition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/record_layout.h"
#include "recording.h"

namespace {

using host::cameraState;

// One step of a camera's history: a log line without its prefix, or a
// channel report ("+" connected, "-" lost).
struct history {
  const char* name;
  std::vector<std::string> steps;
  cameraState state;
  const char* reason;
};

// Each row replays a history through one new cameraCondition and checks the state and reason it
// ends on. Across the rows, a credential refusal is not replaced by a later connect error or
// receive timeout; log lines cannot move a streaming camera; a channel lost after streaming gives
// lost, with the reason of the next failure; and lines that name no failure leave the camera
// waiting with an empty reason.
TEST(CameraCondition, StateAndReasonFollowTheCausesThatMatter) {
  const history rows[] = {
      {"nothing yet", {}, cameraState::waiting, ""},
      {"wrong password, then the media session fails on the default port",
       {"answered HTTP 401 Unauthorized: the camera refused the user name or password", "connect error 10061",
        "timeout receiving"},
       cameraState::refusedCredentials, "HTTP 401 Unauthorized"},
      {"RTSP refuses the login", {"answered DESCRIBE with RTSP 403 Forbidden"}, cameraState::refusedCredentials,
       "RTSP 403 Forbidden to DESCRIBE"},
      {"another refusal", {"answered SETUP with RTSP 454 Session Not Found"}, cameraState::refused,
       "RTSP 454 Session Not Found to SETUP"},
      {"nothing listens", {"connect error 10061"}, cameraState::unreachable, "connect refused (10061)"},
      {"no route", {"connect socket error 10065"}, cameraState::unreachable, "connect error 10065"},
      {"silent peer", {"connect error 10060"}, cameraState::unreachable, "connect timed out (10060)"},
      {"name", {"getaddrinfo() error -2", "socket error -2"}, cameraState::nameNotResolved, "getaddrinfo() error -2"},
      {"accepts but never answers", {"timeout receiving"}, cameraState::noAnswer, "timeout receiving"},
      {"streams", {"connect error 10061", "+"}, cameraState::streaming, ""},
      // Lines of another camera at the same address do not touch a streaming one.
      {"streams beside a refused camera", {"+", "answered HTTP 401 Unauthorized: the camera refused the user name or password"},
       cameraState::streaming, ""},
      {"stopped midway", {"+", "socket closed by peer", "-", "connect error 10061"}, cameraState::lost,
       "connect refused (10061)"},
      {"lost and back", {"+", "-", "+"}, cameraState::streaming, ""},
      {"lines that name no failure", {"connected", "changing state to receiving", "would block"}, cameraState::waiting,
       ""},
      // Each refused code has its line: a 401 after a 404 or a 302 names the login.
      {"not found, then the login refused",
       {"answered HTTP 404 Not Found", "answered HTTP 401 Unauthorized: the camera refused the user name or password"},
       cameraState::refusedCredentials, "HTTP 401 Unauthorized"},
      {"a Digest answer refused on the media session",
       {"answered HTTP 302 Found", "answered DESCRIBE with RTSP 401 Unauthorized"}, cameraState::refusedCredentials,
       "RTSP 401 Unauthorized to DESCRIBE"},
      {"odd keep-alive answers while streaming",
       {"+", "keep-alive answered RTSP 400 Bad Request"}, cameraState::streaming, ""},
  };
  for (const history& row : rows) {
    SCOPED_TRACE(row.name);
    host::cameraCondition condition;
    // The clock rises by one before each step, so step n happens at time n and each change gets
    // its own time.
    double now = 0;
    for (const std::string& step : row.steps) {
      now += 1;
      if (step == "+" || step == "-") {
        // "+" and "-" stand for channel reports, so they go to onConnected; every other step is a
        // log line.
        condition.onConnected(step == "+", now);
      } else {
        condition.onLogLine(step, now);
      }
    }
    EXPECT_STREQ(host::stateName(condition.state()), host::stateName(row.state));
    EXPECT_EQ(condition.reason(), row.reason);
    // changedAt is negative only while no step has changed the state: a camera still waiting has
    // never had a change.
    EXPECT_EQ(condition.changedAt() < 0, row.state == cameraState::waiting);
  }
}

// The time follows the state, not the reason: 10061 at time 3 makes the camera unreachable; 10060
// at time 8 keeps it unreachable and only replaces the reason, so changedAt stays 3; the receive
// timeout at 9 gives noAnswer and moves it to 9.
TEST(CameraCondition, TimeOfTheLastChangeMovesWithTheStateOnly) {
  host::cameraCondition condition;
  condition.onLogLine("connect error 10061", 3);
  condition.onLogLine("connect error 10060", 8);
  EXPECT_EQ(condition.changedAt(), 3);
  EXPECT_EQ(condition.reason(), "connect timed out (10060)");
  condition.onLogLine("timeout receiving", 9);
  EXPECT_EQ(condition.changedAt(), 9);
}

// Records as the plug-in delivers them.
void deliver(uint32_t kind, const std::string& text, uint32_t level = 50) {
  namespace layout = recordLayout::hostRecord;
  // A zeroed 192-byte record with only length, data address, kind and level filled in, which are
  // the fields the host's callback reads here.
  uint8_t record[layout::bytes] = {};
  std::string data = text;
  // A log record (kind 64) counts its terminating NUL, as the host channel tests show the plug-in
  // does; documents do not.
  uint32_t length = static_cast<uint32_t>(data.size() + (kind == 64 ? 1 : 0));
  // The record holds the address of `data`'s characters, and `data` outlives the callback call
  // below, so the host reads the text while it still exists.
  uint64_t address = reinterpret_cast<uintptr_t>(data.c_str());
  std::memcpy(record + layout::length, &length, 4);
  std::memcpy(record + layout::data, &address, 8);
  std::memcpy(record + layout::kind, &kind, 4);
  std::memcpy(record + layout::level, &level, 4);
  host::recording::callback(record, nullptr);
}

std::string outputEvent(int camera, int alarm) {
  // The ID 4325376 is 0x420000 in decimal, the same type word the options tests use for
  // configuration documents.
  return "<?xml ?><Halden><Devices ID=\"4325376\"><Device Number=\"" + std::to_string(camera) +
         "\"><Trigger><Output Number=\"0\" Alarm=\"" + std::to_string(alarm) +
         "\" Time=\"1\" Milliseconds=\"0\" /></Trigger></Device></Devices></Halden>";
}

class HostRecordingLines : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder);
    std::string reason;
    ASSERT_TRUE(recording.open(folder.string(), true, reason)) << reason;
    recording.noteCamera(1, "Gate", "127.0.0.1");
    recording.noteCamera(2, "Gate east", "127.0.0.1");
    recording.noteCamera(3, "camera 3", "cam.invalid");
    host::recording::current = &recording;
  }
  void TearDown() override {
    // The global pointer is cleared before the recording closes, the reverse of SetUp, so it never
    // points at a closed recording.
    host::recording::current = nullptr;
    recording.close();
    std::filesystem::remove_all(folder);
  }
  cameraState stateOf(uint32_t camera) { return recording.snapshot()[camera].condition.state(); }

  std::filesystem::path folder = std::filesystem::temp_directory_path() / "varnholt-host-condition-test";
  host::recording recording;
};

// A line that starts with a camera's name reaches only that camera, while a line that starts with
// an address reaches every camera at that address. A prefix is matched only as a whole word:
// "Gate" does not claim a "Gate east" line, and "cam.invalidity" is not "cam.invalid".
TEST_F(HostRecordingLines, NameLinesGoToOneCameraAddressLinesToEveryCameraThere) {
  deliver(64, "Gate east connect error 10061");
  EXPECT_EQ(stateOf(2), cameraState::unreachable);
  EXPECT_EQ(stateOf(1), cameraState::waiting) << "\"Gate\" is only the start of the name \"Gate east\"";
  deliver(64, "127.0.0.1 answered HTTP 401 Unauthorized: the camera refused the user name or password");
  EXPECT_EQ(stateOf(1), cameraState::refusedCredentials);
  EXPECT_EQ(stateOf(2), cameraState::refusedCredentials);
  EXPECT_EQ(stateOf(3), cameraState::waiting);
  deliver(64, "cam.invalid getaddrinfo() error -2", 75);
  EXPECT_EQ(stateOf(3), cameraState::nameNotResolved);
  deliver(64, "cam.invalidity timeout receiving");
  EXPECT_EQ(stateOf(3), cameraState::nameNotResolved);
}

TEST_F(HostRecordingLines, TheRelaysInitialStateIsNoEvent) {
  // The first output report of a camera without a relay command gives its starting state and is
  // not counted, so no event is recorded yet.
  deliver(4, outputEvent(1, 0));
  auto cameras = recording.snapshot();
  EXPECT_EQ(cameras[1].outputEvents, 0u);
  EXPECT_EQ(cameras[1].lastEvent, "");
  deliver(4, outputEvent(1, 1));  // a later change is one
  deliver(4, outputEvent(1, 0));
  // A camera with a relay command: its first report is the command's.
  recording.noteRelayCommand(2);
  deliver(4, outputEvent(2, 1));
  cameras = recording.snapshot();
  // Camera 1 counts only the two later changes, and its last event is the relay going back to 0.
  // Camera 2 counts its first report, since a relay command came before it.
  EXPECT_EQ(cameras[1].outputEvents, 2u);
  EXPECT_EQ(cameras[1].lastEvent, "output 0");
  EXPECT_EQ(cameras[2].outputEvents, 1u);
  EXPECT_EQ(cameras[2].lastEvent, "output 1");
}

}  // namespace
