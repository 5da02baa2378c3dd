// The fleet's single I/O thread: one epoll set over every listener and
// connection of every camera, plus a timer queue for paced media.
#pragma once

#include "camsim/fleet.h"
#include "connection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace camsim {

class IoLoop {
 public:
  static constexpr size_t kScratchSize = 1u << 16;

  explicit IoLoop(Fleet::Shared& shared);
  ~IoLoop();
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  // On the starting thread, before run(): creates the epoll set and binds every
  // camera's two listeners on 127.0.0.1 port 0 (listening unless a refuse
  // fault is set), storing the ports in the camera states. False with `error`.
  bool open(std::string& error);

  // Runs until requestStop(); then closes every connection.
  void run();
  // Any thread.
  void requestStop();
  // Any thread: the fault switches changed; listeners follow them.
  void wake();

  // I/O thread only, for connections.
  void armTimer(uint64_t id, int64_t due, TimerKind kind);
  void watch(int fd, uint64_t id, bool wantWrite);
  void retire(uint64_t id);
  char* scratch() { return scratch_.data(); }
  uint32_t random() { return static_cast<uint32_t>(rng_()); }
  Fleet::Shared& shared() { return shared_; }

  static int64_t monotonicNs();

 private:
  struct Listener {
    int fd = -1;           // bound socket; listening only when `listening`
    uint16_t port = 0;
    bool listening = false;
    bool paused = false;   // out of descriptors; resumes on a timer
    int camera = 0;
    bool rtsp = false;
  };
  struct Timer {
    int64_t due;
    uint64_t id;
    TimerKind kind;
    bool operator>(const Timer& o) const { return due > o.due; }
  };

  bool bindListener(Listener& l, std::string& error);
  void syncListeners();
  void acceptAll(Listener& l, int64_t now);
  void dispatch(uint64_t id, uint32_t events, int64_t now);
  void runTimers(int64_t now);
  int waitMs(int64_t now) const;
  Listener* listenerFor(uint64_t id);
  static uint64_t listenerId(size_t index) { return kListenerTag | index; }

  static constexpr uint64_t kWakeId = 0;
  static constexpr uint64_t kListenerTag = 1ull << 63;

  Fleet::Shared& shared_;
  int epoll_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<Listener> listeners_;  // camera i: [2i] CGI, [2i+1] RTSP
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::vector<uint64_t> retired_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
  uint64_t nextId_ = 1;
  int64_t nextHousekeeping_ = 0;
  std::vector<char> scratch_;
  std::mt19937 rng_{std::random_device{}()};
};

}  // namespace camsim
