// varnholt-host's bookkeeping of what the plug-in delivers.
#include "recording.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "delivery/record_layout.h"

namespace {

namespace layout = recordLayout::hostRecord;

// A frame record as the plug-in delivers it (kind 1 video, 2 audio).
void deliverFrame(uint32_t kind, uint32_t typeWord, const std::vector<uint8_t>& payload, uint8_t frameType = 2) {
  // Zero-filled, so any field of the layout that this helper does not set is read as zero by the
  // callback.
  uint8_t record[layout::bytes] = {};
  uint32_t length = static_cast<uint32_t>(payload.size());
  // The record carries the payload's address rather than its bytes, so the vector must stay alive
  // for the whole callback call.
  uint64_t address = reinterpret_cast<uintptr_t>(payload.data());
  std::memcpy(record + layout::length, &length, 4);
  std::memcpy(record + layout::data, &address, 8);
  std::memcpy(record + layout::typeWord, &typeWord, 4);
  std::memcpy(record + layout::kind, &kind, 4);
  record[layout::frameType] = frameType;
  // The callback is static; each test points host::recording::current at its recording before
  // delivering and clears it before close.
  host::recording::callback(record, nullptr);
}

// Frame type 2 is what the second test counts as a non-key frame; call deliverFrame with 1 for a
// key frame.
void deliverVideo(uint32_t typeWord, const std::vector<uint8_t>& unit) { deliverFrame(1, typeWord, unit); }

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The type word holds only the low byte of the device number.
TEST(HostRecording, FramesAreCountedForTheDeviceTheTypeWordNames) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "varnholt-host-recording-test";
  std::filesystem::create_directories(folder);
  host::recording recording;
  std::string reason;
  // true is the discard mode, so only the counters are kept; the second test passes false to get
  // files.
  ASSERT_TRUE(recording.open(folder.string(), true, reason)) << reason;
  host::recording::current = &recording;
  const std::vector<uint8_t> unit = {0, 0, 0, 1, 0x41, 0x9A, 0x00};
  struct row {
    uint32_t device;
    int frames;
  } rows[] = {{1, 1}, {255, 2}, {256, 3}};
  for (const row& r : rows) {
    // Worked number: device 255 gives 0x420000 + 0xFF00 = 0x42FF00, and device 1 gives 0x420100.
    for (int i = 0; i < r.frames; ++i) deliverVideo(0x420000 + ((r.device & 0xFF) << 8), unit);
  }
  host::recording::current = nullptr;
  recording.close();
  auto cameras = recording.snapshot();
  EXPECT_EQ(cameras.count(0), 0u) << "no camera 0 exists";
  for (const row& r : rows) {
    SCOPED_TRACE(r.device);
    ASSERT_EQ(cameras.count(r.device), 1u);
    EXPECT_EQ(cameras[r.device].frames, static_cast<uint64_t>(r.frames));
    // Only payload bytes are counted: 7 bytes per unit, so device 256 with 3 frames expects 21.
    EXPECT_EQ(cameras[r.device].videoBytes, unit.size() * r.frames);
  }
  std::filesystem::remove_all(folder);
}

// Without --discard: each camera's units and audio payloads go to its own
// files, key frames and audio frames are counted apart, and the rates of a
// sample are the frames and bytes since the one before.
TEST(HostRecording, RecordsEachCamerasFramesInItsOwnFiles) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "varnholt-host-recording-files-test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  host::recording recording;
  std::string reason;
  ASSERT_TRUE(recording.open(folder.string(), false, reason)) << reason;
  recording.noteCamera(3, "Gate", "10.0.0.3");
  host::recording::current = &recording;
  // The key frame is marked by frame type 1 in the record, not recognised from the unit's bytes.
  const std::vector<uint8_t> key = {0, 0, 0, 1, 0x65, 1}, other = {0, 0, 0, 1, 0x41, 2, 3}, audio = {0xFF, 0x7F};
  deliverFrame(1, 0x420300, key, 1);
  deliverFrame(2, 0x420310, audio);
  // Closes the first interval, so the next sample's rates count only the frames delivered after
  // this call.
  recording.sample(1.0);
  deliverFrame(1, 0x420300, other);
  deliverFrame(1, 0x420000, other);  // device byte 0: camera 256
  // In this 0.5 s interval camera 3 got one 7-byte frame: fps is 1 / 0.5 = 2 and kbits is 7 * 8 /
  // 1000 / 0.5 = 0.112.
  recording.sample(0.5);
  host::recording::current = nullptr;
  recording.close();
  auto cameras = recording.snapshot();
  ASSERT_EQ(cameras.size(), 2u);
  const host::cameraStats& gate = cameras[3];
  EXPECT_EQ(gate.name, "Gate") << "the frame counters join the camera's other state";
  EXPECT_EQ(gate.frames, 2u);
  EXPECT_EQ(gate.keyFrames, 1u);
  EXPECT_EQ(gate.videoBytes, key.size() + other.size());
  EXPECT_EQ(gate.audioFrames, 1u);
  EXPECT_GE(gate.firstFrameAt, 0);
  EXPECT_GE(gate.lastFrameAt, gate.firstFrameAt);
  EXPECT_DOUBLE_EQ(gate.fps, 2.0) << "one frame in the last half second";
  EXPECT_DOUBLE_EQ(gate.kbits, other.size() * 8.0 / 1000.0 / 0.5);
  EXPECT_EQ(cameras[256].frames, 1u);
  EXPECT_EQ(cameras[256].audioFrames, 0u);
  // The file holds the units concatenated in delivery order, with nothing added between them.
  EXPECT_EQ(fileText(folder / "camera-3.h264"),
            std::string(key.begin(), key.end()) + std::string(other.begin(), other.end()));
  EXPECT_EQ(fileText(folder / "camera-3.ulaw"), std::string(audio.begin(), audio.end()));
  EXPECT_EQ(fileText(folder / "camera-256.h264"), std::string(other.begin(), other.end()));
  EXPECT_FALSE(std::filesystem::exists(folder / "camera-0.h264"));
  // Camera 256 received no audio, so no .ulaw file is created for it.
  EXPECT_FALSE(std::filesystem::exists(folder / "camera-256.ulaw"));
  std::filesystem::remove_all(folder);
}

}  // namespace
