// State that the I/O thread and the observing threads share.
#pragma once

#include "camsim/fleet.h"
#include "digest_server.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace camsim {

class IoLoop;

// Requests kept per camera and kind; older ones are dropped.
constexpr size_t kRequestLogLimit = 4096;
constexpr size_t kRejectionLimit = 64;


struct CameraState {
  int index = 0;
  uint16_t httpPort = 0;  // fixed after Fleet::start
  uint16_t rtspPort = 0;
  const Clip* clip = nullptr;  // what this camera streams; fixed after Fleet::start
  Packetization packetization = Packetization::fuA;  // fixed after Fleet::start
  Framing framing;                                   // fixed after Fleet::start
  std::atomic<uint32_t> faults{0};  // FaultSet bits, read by the I/O thread at each decision

  std::atomic<uint64_t> cgiRequests{0};
  std::atomic<uint64_t> rtspSessions{0};
  std::atomic<uint64_t> accessUnits{0};
  std::atomic<uint64_t> videoBytes{0};
  std::atomic<uint64_t> audioPackets{0};
  std::atomic<uint64_t> autofocus{0};
  std::atomic<uint64_t> skippedFrames{0};
  std::atomic<uint64_t> badCgiRequests{0};
  std::atomic<uint64_t> badRtspRequests{0};
  std::atomic<uint64_t> sessionTimeouts{0};
  std::atomic<uint64_t> keepAlives{0};
  std::atomic<uint64_t> digestRefusals{0};
  CameraRules rules;  // fixed after Fleet::start

  // Guarded by Fleet::Shared::mu.
  std::deque<std::string> cgiLog;
  std::deque<std::string> rtspLog;
  Setup setup;
  std::vector<std::string> outOper;
  std::vector<std::string> rejections;  // the first kRejectionLimit reasons

  DigestServer cgiDigest;  // the CGI endpoint's login (I/O thread only)

  FaultSet faultSet() const { return FaultSet(faults.load(std::memory_order_relaxed)); }
};

}  // namespace camsim

struct camsim::Fleet::Shared {
  FleetOptions options;
  Clip clip;                   // the first camera's clip
  Clip secondClip;             // where a camera with Framing::sizeChange changes to; loaded when one has it
  std::vector<Clip> ownClips;  // one per camera when the clip path names the camera ("{n}")
  double fps = 25;
  std::string credentials;       // Base64 of "user:password"
  std::vector<uint8_t> tone;     // one second of PCMU at 8 kHz
  std::vector<uint8_t> oversize; // a NAL unit larger than any client frame buffer; made on first use
  int64_t epochNs = 0;           // monotonic time of start, origin of the event schedule
  std::atomic<bool> draining{false};  // no new media; what is queued still goes out

  mutable std::mutex mu;
  std::vector<std::unique_ptr<CameraState>> cams;

  std::unique_ptr<IoLoop> loop;
  std::thread thread;

  CameraState& cam(int i) const { return *cams.at(static_cast<size_t>(i)); }

  // Adds a request text to a camera's log; the caller counts it.
  void record(std::deque<std::string>& log, std::string text) {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back(std::move(text));
    if (log.size() > kRequestLogLimit) log.pop_front();
  }
};

namespace camsim {
// Counts a request refused for its form, for the camera and the process, and
// keeps the reason with the request text (the first kRejectionLimit of them).
void countRejection(Fleet::Shared& shared, CameraState& cam, bool rtsp, const std::string& reason,
                    const std::string& request);
}  // namespace camsim
