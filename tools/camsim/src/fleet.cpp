/*
 * Builds and runs a simulated camera fleet. start checks the options and loads the clips. It then
 * builds one CameraState per camera with its packetization, framing, rules and faults, and opens
 * an IoLoop that binds every camera's ports. Next it builds each camera's setup from those ports
 * and runs the loop on its own thread. The observers copy the I/O thread's results, reading
 * atomics directly and lists and setups under Shared::mu. Rejections are also counted and kept
 * process-wide, apart from any fleet.
 */
#include "camsim/fleet.h"

#include "camsim/base64.h"
#include "camera_setup.h"
#include "io_loop.h"
#include "rtp_packetizer.h"
#include "shared.h"

#include <cmath>
#include <cstdio>
#include <sys/resource.h>

#ifndef CAMSIM_DEFAULT_USERNAME
#define CAMSIM_DEFAULT_USERNAME "ADMIN"
#endif
#ifndef CAMSIM_DEFAULT_PASSWORD
#define CAMSIM_DEFAULT_PASSWORD "5813"
#endif

namespace camsim {

namespace {
// Process-wide totals shared by every fleet. The last rejection text has its own mutex because it
// lives outside any Shared.
std::atomic<uint64_t> gRejected{0};
std::mutex gLastRejectionMu;
std::string gLastRejection;
}  // namespace

uint64_t rejectedRequests() { return gRejected.load(); }

bool parseDigestMode(const std::string& name, DigestMode& out) {
  static const struct {
    const char* name;
    DigestMode mode;
  } names[] = {{"basic", DigestMode::off},
               {"md5", DigestMode::md5},
               {"md5-noqop", DigestMode::md5NoQop},
               {"sha256", DigestMode::sha256},
               {"sha256-noqop", DigestMode::sha256NoQop}};
  for (const auto& entry : names) {
    if (name == entry.name) {
      out = entry.mode;
      return true;
    }
  }
  return false;
}

// Pass 0 applies rules for every camera (camera < 0), and pass 1 applies rules naming `index`, so
// a camera's own rule wins. A field left at zero or off never overrides. Example: {camera -1,
// sessionTimeoutS 60} and {camera 2, sessionTimeoutS 30} give camera 2 a 30 s timeout and all
// others 60 s.
CameraRules rulesFor(const std::vector<CameraRules>& rules, int index) {
  CameraRules merged;
  for (int pass = 0; pass < 2; ++pass) {
    for (const CameraRules& rule : rules) {
      if (pass == 0 ? rule.camera >= 0 : rule.camera != index) continue;
      if (rule.sessionTimeoutS > 0) merged.sessionTimeoutS = rule.sessionTimeoutS;
      if (rule.digest != DigestMode::off) merged.digest = rule.digest;
      if (rule.staleEvery > 0) merged.staleEvery = rule.staleEvery;
      if (rule.serverRequestMs > 0) merged.serverRequestMs = rule.serverRequestMs;
    }
  }
  merged.camera = index;
  return merged;
}

std::string lastRejection() {
  std::lock_guard<std::mutex> lock(gLastRejectionMu);
  return gLastRejection;
}

void countRejection(Fleet::Shared& shared, CameraState& cam, bool rtsp, const std::string& reason,
                    const std::string& request) {
  (rtsp ? cam.badRtspRequests : cam.badCgiRequests).fetch_add(1);
  // Cameras are numbered from 1 in the text, as elsewhere in camsim's output.
  std::string text = "camera " + std::to_string(cam.index + 1) + (rtsp ? " RTSP: " : " CGI: ") + reason +
                     "\n  request: " + request;
  {
    std::lock_guard<std::mutex> lock(shared.mu);
    // The per-camera list stops growing at kRejectionLimit, but the counters and the last text
    // keep updating.
    if (cam.rejections.size() < kRejectionLimit) cam.rejections.push_back(text);
  }
  {
    // Taken after shared.mu is released, so the two locks are never held together.
    std::lock_guard<std::mutex> lock(gLastRejectionMu);
    gLastRejection = text;
  }
  gRejected.fetch_add(1);
}

std::string defaultUsername() { return CAMSIM_DEFAULT_USERNAME; }
std::string defaultPassword() { return CAMSIM_DEFAULT_PASSWORD; }

namespace {

// One second of a 400 Hz tone (a whole number of periods, so it loops cleanly).
std::vector<uint8_t> makeTone() {
  std::vector<uint8_t> tone(8000);
  for (size_t i = 0; i < tone.size(); ++i) {
    // 400 Hz at 8000 samples per second gives a period of 20 samples and 400 whole periods. The
    // amplitude 8000 in 16-bit linear is then mu-law encoded.
    double v = 8000.0 * std::sin(2 * M_PI * 400.0 * static_cast<double>(i) / 8000.0);
    tone[i] = linearToUlaw(static_cast<int16_t>(std::lround(v)));
  }
  return tone;
}

// Descriptors the fleet may hold: two listeners and a few connections per camera.
void raiseDescriptorLimit(int cameras) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  // Six descriptors per camera plus 64 spare; 100 cameras want 664.
  rlim_t want = static_cast<rlim_t>(cameras) * 6 + 64;
  if (lim.rlim_cur >= want) return;
  // Only the soft limit is raised, and never above the hard limit. A failure of setrlimit is
  // ignored.
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max > want ? want : lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

Fleet::Fleet(FleetOptions options) : options_(std::move(options)) {}

Fleet::~Fleet() { stop(); }

bool Fleet::start() {
  // A Fleet starts only once. stop keeps shared_, so it cannot be started again either.
  if (shared_) {
    error_ = "fleet already started";
    return false;
  }
  if (options_.cameras < 1) {
    error_ = "the fleet needs at least one camera";
    return false;
  }
  // fps 0 is allowed and means 25 (see below).
  if (options_.fps < 0 || options_.fps > 240) {
    error_ = "frame rate out of range";
    return false;
  }
  for (const FaultRule& r : options_.faults) {
    // Camera -1 means every camera. Anything else must be an existing index.
    if (r.camera >= options_.cameras || r.camera < -1) {
      error_ = "fault " + std::string(faultName(r.fault)) + " names camera " +
               std::to_string(r.camera + 1) + ", which does not exist";
      return false;
    }
  }
  auto shared = std::make_unique<Shared>();
  shared->options = options_;
  // A clip path that names the camera ("{n}") gives every camera its own clip,
  // so that a viewer can tell the cameras' pictures apart.
  const std::string& path = options_.clipPath;
  // "{n}" is replaced by the 1-based camera number, so camera index 0 loads the path with "1" in
  // its place.
  const size_t marker = path.find("{n}");
  if (marker == std::string::npos) {
    if (!loadClip(path, shared->clip, error_)) return false;
  } else {
    shared->ownClips.resize(static_cast<size_t>(options_.cameras));
    for (int i = 0; i < options_.cameras; ++i) {
      std::string own = path;
      own.replace(marker, 3, std::to_string(i + 1));
      if (!loadClip(own, shared->ownClips[static_cast<size_t>(i)], error_)) return false;
    }
    // clip() still returns something in this mode: a copy of camera 1's clip.
    shared->clip = shared->ownClips.front();
  }
  shared->fps = options_.fps > 0 ? options_.fps : 25;
  std::string userPass = options_.username + ":" + options_.password;
  shared->credentials = base64Encode(userPass);
  shared->tone = makeTone();
  for (int i = 0; i < options_.cameras; ++i) {
    auto cam = std::make_unique<CameraState>();
    cam->index = i;
    // Points into shared, so the clip lives as long as shared does. ownClips is not resized after
    // this point.
    cam->clip = shared->ownClips.empty() ? &shared->clip : &shared->ownClips[static_cast<size_t>(i)];
    const std::vector<Packetization>& packetizations = options_.packetizations;
    // Lists shorter than the fleet are cycled: with two entries, cameras 0, 2, 4, ... get the
    // first.
    if (!packetizations.empty()) cam->packetization = packetizations[static_cast<size_t>(i) % packetizations.size()];
    const std::vector<Framing>& framings = options_.framings;
    if (!framings.empty()) cam->framing = framings[static_cast<size_t>(i) % framings.size()];
    // The second clip is loaded at most once, and only when some camera's framing asks for it.
    if (cam->framing.sizeChange && shared->secondClip.units.empty()) {
      if (options_.secondClipPath.empty()) {
        error_ = "the size-change framing needs a second clip";
        return false;
      }
      if (!loadClip(options_.secondClipPath, shared->secondClip, error_)) return false;
    }
    cam->rules = rulesFor(options_.rules, i);
    shared->cams.push_back(std::move(cam));
  }
  for (const FaultRule& r : options_.faults) {
    for (auto& cam : shared->cams)
      if (r.camera < 0 || r.camera == cam->index)
        cam->faults.store(FaultSet(cam->faults.load()).set(r.fault).bits());
  }

  // Done before opening the loop, which takes two listener sockets per camera.
  raiseDescriptorLimit(options_.cameras);
  shared->loop = std::make_unique<IoLoop>(*shared);
  // open binds the listeners and writes the chosen ports into each camera. The setups built next
  // depend on those ports. On failure shared is dropped and its loop closes what was opened.
  if (!shared->loop->open(error_)) return false;
  for (auto& cam : shared->cams)
    cam->setup = defaultSetup(options_, *cam->clip, cam->index, cam->httpPort, cam->rtspPort);

  shared->epochNs = IoLoop::monotonicNs();
  IoLoop* loop = shared->loop.get();
  // The thread uses a raw pointer into shared, which outlives it because stop joins before the
  // loop is reset.
  shared->thread = std::thread([loop] { loop->run(); });
  shared_ = std::move(shared);
  return true;
}

void Fleet::stop() {
  if (!shared_) return;
  if (shared_->thread.joinable()) {
    shared_->loop->requestStop();
    shared_->thread.join();
  }
  // shared_ itself is kept, so ports, logs, setups and counters stay readable after stopping. A
  // second stop finds the thread not joinable and resets an already empty loop.
  shared_->loop.reset();  // closes every socket; observations stay readable
}

void Fleet::drain() {
  if (shared_) shared_->draining.store(true);
}

int Fleet::cameras() const { return shared_ ? static_cast<int>(shared_->cams.size()) : 0; }
// These observers dereference shared_ without a check: they are for use only after a successful
// start.
uint16_t Fleet::httpPort(int camera) const { return shared_->cam(camera).httpPort; }
uint16_t Fleet::rtspPort(int camera) const { return shared_->cam(camera).rtspPort; }
const Clip& Fleet::clip() const { return shared_->clip; }

bool Fleet::writePortsFile(const std::string& path) const {
  if (!shared_) return false;
  // Written beside the target and renamed over it, so that a script polling
  // for the file never reads half of it.
  std::string temporary = path + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "w");
  if (!f) return false;
  bool ok = true;
  for (const auto& cam : shared_->cams)
    // Cameras are numbered from 1 in everything camsim writes, as hosts number them.
    ok = std::fprintf(f, "%d %u %u\n", cam->index + 1, cam->httpPort, cam->rtspPort) > 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  // On any failure the target is left as it was and the temporary is removed.
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

std::vector<std::string> Fleet::cgiRequests(int camera) const {
  // The I/O thread appends to these logs, so the copy is made under the lock.
  std::lock_guard<std::mutex> lock(shared_->mu);
  const auto& log = shared_->cam(camera).cgiLog;
  return {log.begin(), log.end()};
}

std::vector<std::string> Fleet::rtspRequests(int camera) const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  const auto& log = shared_->cam(camera).rtspLog;
  return {log.begin(), log.end()};
}

Setup Fleet::setup(int camera) const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->cam(camera).setup;
}

std::string Fleet::setupValue(int camera, const std::string& section, const std::string& key) const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  const Setup& s = shared_->cam(camera).setup;
  auto sec = s.find(section);
  if (sec == s.end()) return {};
  auto it = sec->second.find(key);
  return it == sec->second.end() ? std::string() : it->second;
}

void Fleet::setSetupValue(int camera, const std::string& section, const std::string& key,
                          const std::string& value) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->cam(camera).setup[section][key] = value;
}

// The atomics are read before the lock is taken, so the snapshot is not one instant across all
// fields.
CameraCounters Fleet::counters(int camera) const {
  const CameraState& cam = shared_->cam(camera);
  CameraCounters c;
  c.cgiRequests = cam.cgiRequests.load();
  c.rtspSessions = cam.rtspSessions.load();
  c.accessUnits = cam.accessUnits.load();
  c.videoBytes = cam.videoBytes.load();
  c.audioPackets = cam.audioPackets.load();
  c.autofocus = cam.autofocus.load();
  c.skippedFrames = cam.skippedFrames.load();
  c.badCgiRequests = cam.badCgiRequests.load();
  c.badRtspRequests = cam.badRtspRequests.load();
  c.sessionTimeouts = cam.sessionTimeouts.load();
  c.keepAlives = cam.keepAlives.load();
  c.digestRefusals = cam.digestRefusals.load();
  std::lock_guard<std::mutex> lock(shared_->mu);
  c.outOper = cam.outOper;
  c.rejections = cam.rejections;
  return c;
}

void Fleet::setFaults(int camera, FaultSet faults) {
  shared_->cam(camera).faults.store(faults.bits());
  // The wake makes the loop resync its listeners, so a refuse fault takes effect at once rather
  // than at the next housekeeping pass.
  if (shared_->loop) shared_->loop->wake();
}

FaultSet Fleet::faults(int camera) const { return shared_->cam(camera).faultSet(); }

}  // namespace camsim
