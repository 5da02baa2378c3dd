// varnholt-host's bookkeeping of what the plug-in delivers.
#include "recording.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

// A video frame record as the plug-in delivers it: length at 8, data address
// at 16, type word at 24, kind at 32, frame type at 58.
void deliverVideo(uint32_t typeWord, const std::vector<uint8_t>& unit) {
  uint8_t record[192] = {};
  uint32_t length = static_cast<uint32_t>(unit.size());
  uint64_t address = reinterpret_cast<uintptr_t>(unit.data());
  uint32_t kind = 1;
  std::memcpy(record + 8, &length, 4);
  std::memcpy(record + 16, &address, 8);
  std::memcpy(record + 24, &typeWord, 4);
  std::memcpy(record + 32, &kind, 4);
  record[58] = 2;
  host::recording::callback(record, nullptr);
}

// The type word holds only the low byte of the device number.
TEST(HostRecording, FramesAreCountedForTheDeviceTheTypeWordNames) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "varnholt-host-recording-test";
  std::filesystem::create_directories(folder);
  host::recording recording;
  std::string reason;
  ASSERT_TRUE(recording.open(folder.string(), true, reason)) << reason;
  host::recording::current = &recording;
  const std::vector<uint8_t> unit = {0, 0, 0, 1, 0x41, 0x9A, 0x00};
  struct row {
    uint32_t device;
    int frames;
  } rows[] = {{1, 1}, {255, 2}, {256, 3}};
  for (const row& r : rows) {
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
    EXPECT_EQ(cameras[r.device].videoBytes, unit.size() * r.frames);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
