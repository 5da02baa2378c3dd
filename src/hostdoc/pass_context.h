// What the processing loop hands down to every device operation: the time,
// read once by the loop, and the plug-in-wide settings.
//
// Nothing below the loop reads a clock. The loop reads the tick and the UTC
// time before it prepares the sets and again after select; a host document is
// handled with a time read when its message is taken from the queue. Every
// timer, pacing decision, frame and event report below uses the context it
// was handed, so one pass sees one time.
#pragma once

#include <cstdint>
#include <string>

// The plug-in-wide settings: owned by the manager, changed by configuration
// documents, written to the settings file, and read by every device through
// the context it is handed.
struct pluginSettings {
  std::string ntpAddress;            // camera time-server address
  uint32_t secondsPerConnect = 300;  // least interval between two attempts of one connection

  // secondsPerConnect in milliseconds, for the wrapping tick.
  uint64_t connectIntervalMs() const { return static_cast<uint64_t>(secondsPerConnect) * 1000; }
};

// Working memory that the loop lends to each device operation in turn: one
// camera's receive and its access-unit assembly use it for the length of one
// operation. One area shared by every camera stays in the processor's cache,
// where an area per camera (256 of them) would not, so the kernel's copy and
// the copy into the access unit both write to memory that is already there.
// What must outlive the operation (an unfinished frame, an unfinished access
// unit) goes back to the camera's own buffers before the operation ends.
struct passAreas {
  static constexpr uint32_t receiveBytes = 65536;              // the RTSP transfer buffer's size
  static constexpr uint32_t assemblyBytes = 4096 + 2097152;    // room in front plus the largest access unit
  uint8_t* receive = nullptr;   // receiveBytes
  uint8_t* assembly = nullptr;  // assemblyBytes
};

// One reading of the clocks with the settings in force.
struct passContext {
  uint32_t tick;                    // milliseconds since boot, wrapping at 2^32 (compare with unsigned differences)
  int64_t seconds;                  // UTC, seconds since 1970-01-01
  uint16_t milliseconds;            // and its milliseconds, 0 to 999
  const pluginSettings& settings;   // the manager's, valid for the operation it is handed to
  const passAreas* areas = nullptr; // the loop's working memory; none outside a pass (the cameras' own is used)
};
