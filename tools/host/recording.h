// What varnholt-host keeps of the plug-in's deliveries: per camera an Annex B
// recording, the audio payloads and counters; the event log (JSON lines), the
// log lines and the last settings document. Everything is copied inside the
// callback: the plug-in's buffers are valid only during the call.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "camera_condition.h"

namespace host {

// `text` as the contents of a JSON string: quote and backslash escaped,
// control bytes as \u00XX, everything else as it is.
std::string jsonEscape(const std::string& text);

struct cameraStats {
  uint64_t frames = 0;
  uint64_t keyFrames = 0;
  uint64_t videoBytes = 0;
  uint64_t audioFrames = 0;
  uint64_t motionEvents = 0;
  uint64_t alarmEvents = 0;
  uint64_t outputEvents = 0;
  uint64_t connects = 0;
  uint64_t losses = 0;
  bool connected = false;
  std::string name;     // the name the host gave the camera, empty when unknown
  std::string address;  // the prefix of its control-channel lines: ipAddress, ":PORT" added unless 80; empty when unknown
  cameraCondition condition;  // state, reason and time of the last change
  std::string lastEvent;      // the last real event ("motion 1"); the initial relay state is none
  double lastEventAt = -1;    // seconds since start
  bool relayCommanded = false;  // a relay command has been sent for this camera
  bool outputReported = false;  // the plug-in has reported the relay's state at least once
  // For the rates of the status table.
  uint64_t framesAtLastSample = 0;
  uint64_t bytesAtLastSample = 0;
  double fps = 0;
  double kbits = 0;
  double firstFrameAt = -1;  // seconds since start
  double lastFrameAt = -1;
};

class recording {
 public:
  // Opens the output files in `folder` (which must exist). False with a reason
  // when a file cannot be created.
  bool open(const std::string& folder, bool discard, std::string& reason);
  void close();

  // The plug-in's callback (record, status) -> 0.
  static int32_t callback(void* record, void* status);
  static recording* current;

  // Per-camera counters, copied. Frames delivered while it runs may show in
  // one counter and not yet in another; after the plug-in has stopped
  // delivering, the counts are exact.
  std::map<uint32_t, cameraStats> snapshot();
  // Updates the per-second rates; call once a second.
  void sample(double elapsedSeconds);
  uint64_t logLines() const { return logLines_; }
  uint64_t settingsDocuments() const { return settingsDocuments_; }
  // Makes the camera known before it delivers anything, with its name and
  // the name of its control channel (controlName: the address, with the port
  // unless 80): log lines that begin with either are the camera's.
  void noteCamera(uint32_t number, const std::string& name, const std::string& address);
  // A relay command for the camera goes out now: relay reports from here on
  // are events, not the relay's initial state.
  void noteRelayCommand(uint32_t number);
  // Seconds since the recording started.
  double elapsed() const { return now(); }
  // Marks the moment the plug-in's Open is called; first-frame times in the
  // summary count from here.
  void markOpen() { openedAt_ = now(); }
  double openedAt() const { return openedAt_; }
  // From here on the plug-in is being closed: channel losses are expected
  // and not counted.
  void stopping() { stopping_ = true; }

 private:
  // What a camera's frame records change, kept apart from cameraStats so that
  // a frame costs a few stores and no lock, look-up or allocation. Written only
  // by the thread that delivers frames (the plug-in sends them from its Read
  // thread), read by others through relaxed atomics.
  struct frameSlot {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> keyFrames{0};
    std::atomic<uint64_t> videoBytes{0};
    std::atomic<uint64_t> audioFrames{0};
    std::atomic<int64_t> firstFrameNs{-1};  // nanoseconds from start_ to the first video frame; -1 before it
    std::atomic<int64_t> lastFrameNs{-1};   // the same for the latest video frame
    FILE* video = nullptr;                  // the Annex B recording, opened at the first video frame
    FILE* audio = nullptr;                  // the audio payloads, opened at the first audio frame
    bool videoOpened = false;               // an open of `video` was tried (it stays null when it failed)
    bool audioOpened = false;
  };
  // The device byte of a frame's type word: camera N (1 to 256) in slot N & 0xFF.
  static constexpr size_t frameSlots = 256;

  void deliver(const uint8_t* record);
  void onFrame(uint32_t kind, uint32_t typeWord, const uint8_t* data, uint32_t length, uint8_t frameType);
  void onEvent(const std::string& text);
  void onLog(uint32_t level, const std::string& line);
  // Hands the line to the condition of every camera it names: by the
  // camera's name (media session) or else by its control channel's name
  // (address and port: every camera with both). Called with the mutex held.
  void attributeLine(const std::string& line);
  void onDocument(const std::string& text);
  // Opens camera's recording with the given file name ending, or null.
  FILE* openRecording(uint32_t camera, const char* ending) const;
  // Copies the frame slots' counters into cameras_; called with the mutex held.
  void mergeFrames();
  double now() const;
  int64_t nowNs() const;

  std::mutex mutex_;
  std::string folder_;
  bool discard_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::map<uint32_t, cameraStats> cameras_;  // all but the frame counters, which live in slots_
  std::array<frameSlot, frameSlots> slots_;
  FILE* events_ = nullptr;
  FILE* log_ = nullptr;
  uint64_t logLines_ = 0;
  uint64_t settingsDocuments_ = 0;
  std::atomic<bool> stopping_{false};
  double openedAt_ = 0;  // seconds since start_ at which Open was called
};

}  // namespace host
