/*
 * Runs every camera's sockets on one epoll thread. Each epoll entry carries an id in its data:
 * kWakeId for the eventfd, a listener index tagged with kListenerTag, or a connection id. Each
 * turn waits until the earliest timer or housekeeping deadline, capped at 250 ms, then dispatches
 * events and runs due timers. Once a second it resyncs the listeners with their refuse faults.
 * Only at the end of the turn does it erase connections that retired themselves, so a connection
 * that closes during its own callback is not destroyed while it runs.
 */
#include "io_loop.h"

#include "cgi_connection.h"
#include "rtsp_connection.h"
#include "shared.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace camsim {

namespace {
constexpr int64_t kHousekeepingNs = 1'000'000'000;
constexpr int64_t kResumeListenerNs = 100'000'000;
constexpr int kMaxWaitMs = 250;
constexpr int kBacklog = 128;
}  // namespace

// One scratch buffer serves every connection's reads, since only this thread reads.
IoLoop::IoLoop(Fleet::Shared& shared) : shared_(shared), scratch_(kScratchSize) {}

IoLoop::~IoLoop() {
  // Connections go first; each closes its own socket in its destructor.
  connections_.clear();
  for (auto& l : listeners_)
    if (l.fd >= 0) ::close(l.fd);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (epoll_ >= 0) ::close(epoll_);
}

int64_t IoLoop::monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool IoLoop::open(std::string& error) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_ < 0 || wakeFd_ < 0) {
    error = std::string("epoll/eventfd: ") + std::strerror(errno);
    return false;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeId;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev);

  // Two listeners per camera: even indexes are HTTP and odd ones are RTSP.
  listeners_.resize(shared_.cams.size() * 2);
  for (size_t i = 0; i < listeners_.size(); ++i) {
    Listener& l = listeners_[i];
    l.camera = static_cast<int>(i / 2);
    l.rtsp = i % 2 == 1;
    // The first bind uses port 0, so the kernel picks a free port. That port is recorded in the
    // camera and reused on every rebind.
    if (!bindListener(l, error)) return false;
    CameraState& cam = shared_.cam(l.camera);
    (l.rtsp ? cam.rtspPort : cam.httpPort) = l.port;
  }
  // A camera that starts with a refuse fault keeps a bound, non-listening socket, so the
  // descriptor check below still passes.
  syncListeners();
  for (const auto& l : listeners_) {
    if (l.fd < 0) {
      error = "listener could not be set up";
      return false;
    }
  }
  return true;
}

bool IoLoop::bindListener(Listener& l, std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  // Lets a rebind after a refuse take the same port while old connections on it linger.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Loopback only.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(l.port);  // 0 the first time: any free port
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = "bind 127.0.0.1:" + std::to_string(l.port) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  l.port = ntohs(addr.sin_port);
  l.fd = fd;
  l.listening = false;
  return true;
}

// Makes every listener follow its camera's refuse fault. A refusing listener
// is a socket bound to the port but not listening: connections to it are
// refused and the port stays ours. Listening again on the same port after a
// refuse needs a fresh socket, which a later pass retries if the bind fails.
void IoLoop::syncListeners() {
  for (size_t i = 0; i < listeners_.size(); ++i) {
    Listener& l = listeners_[i];
    FaultSet faults = shared_.cam(l.camera).faultSet();
    bool refuse = faults.has(l.rtsp ? Fault::RtspRefuse : Fault::CgiRefuse);
    // A listening socket cannot stop listening, so it is closed. Clearing paused makes a pending
    // ResumeListener timer do nothing.
    if (refuse && l.listening) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, l.fd, nullptr);
      ::close(l.fd);
      l.fd = -1;
      l.listening = false;
      l.paused = false;
    }
    if (l.fd < 0) {
      std::string ignored;
      // If the port cannot be bound again, this listener is skipped. The next wake or housekeeping
      // pass retries it.
      if (!bindListener(l, ignored)) continue;
    }
    if (!refuse && !l.listening) {
      if (::listen(l.fd, kBacklog) != 0) continue;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = listenerId(i);
      epoll_ctl(epoll_, EPOLL_CTL_ADD, l.fd, &ev);
      l.listening = true;
    }
  }
}

void IoLoop::requestStop() {
  stop_.store(true);
  wake();
}

void IoLoop::wake() {
  // Adds 1 to the eventfd counter, making it readable for epoll_wait.
  uint64_t one = 1;
  if (wakeFd_ >= 0) {
    ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;  // a full counter already means "wake"
  }
}

// Timers are never cancelled. runTimers drops those whose connection is gone or closed.
void IoLoop::armTimer(uint64_t id, int64_t due, TimerKind kind) { timers_.push({due, id, kind}); }

void IoLoop::watch(int fd, uint64_t id, bool wantWrite) {
  epoll_event ev{};
  // EPOLLIN is always kept, so enabling writes never stops reading.
  ev.events = EPOLLIN | (wantWrite ? EPOLLOUT : 0u);
  ev.data.u64 = id;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

// The erase is deferred to the end of the turn in run.
void IoLoop::retire(uint64_t id) { retired_.push_back(id); }

IoLoop::Listener* IoLoop::listenerFor(uint64_t id) {
  // Strips the tag to get the index. An id past the table gives null.
  size_t index = static_cast<size_t>(id & ~kListenerTag);
  return index < listeners_.size() ? &listeners_[index] : nullptr;
}

void IoLoop::acceptAll(Listener& l, int64_t now) {
  CameraState& cam = shared_.cam(l.camera);
  // Accepts until accept4 fails, typically with EAGAIN once the backlog is empty.
  while (l.listening && !l.paused) {
    int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: stop watching this listener for a moment
        // instead of spinning on a connection that cannot be accepted.
        epoll_ctl(epoll_, EPOLL_CTL_DEL, l.fd, nullptr);
        l.paused = true;
        // The listener's index comes from its position in listeners_, giving the same id that
        // epoll used.
        armTimer(listenerId(static_cast<size_t>(&l - listeners_.data())), now + kResumeListenerNs,
                 TimerKind::ResumeListener);
      }
      return;
    }
    int one = 1;
    // Small replies go out without Nagle's delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint64_t id = nextId_++;
    std::unique_ptr<Connection> c;
    // The listener's kind decides the protocol of the connection.
    if (l.rtsp)
      c = std::make_unique<RtspConnection>(*this, cam, fd, id);
    else
      c = std::make_unique<CgiConnection>(*this, cam, fd, id);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = id;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    connections_.emplace(id, std::move(c));
  }
}

void IoLoop::dispatch(uint64_t id, uint32_t events, int64_t now) {
  if (id == kWakeId) {
    uint64_t count;
    // Draining the counter stops the eventfd from reporting again. setFaults and requestStop both
    // arrive here.
    ssize_t n = ::read(wakeFd_, &count, sizeof count);
    (void)n;
    syncListeners();
    return;
  }
  if (id & kListenerTag) {
    if (Listener* l = listenerFor(id)) acceptAll(*l, now);
    return;
  }
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second->closed()) return;
  Connection& c = *it->second;
  // Hang-ups and errors go to readable, where recv returns 0 or fails and the connection closes.
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) c.readable(now);
  // Skipped if reading closed the connection.
  if (!c.closed() && (events & EPOLLOUT)) c.writable(now);
}

void IoLoop::runTimers(int64_t now) {
  // Timers run in due order, and only those due by now.
  while (!timers_.empty() && timers_.top().due <= now) {
    Timer t = timers_.top();
    timers_.pop();
    if (t.kind == TimerKind::ResumeListener) {
      Listener* l = listenerFor(t.id);
      if (l && l->paused) {
        l->paused = false;
        // A listener closed by a refuse in the meantime is not re-added; syncListeners handles it
        // when it listens again.
        if (l->listening) {
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.u64 = t.id;
          epoll_ctl(epoll_, EPOLL_CTL_ADD, l->fd, &ev);
        }
      }
      continue;
    }
    auto it = connections_.find(t.id);
    if (it != connections_.end() && !it->second->closed()) it->second->timer(t.kind, now);
  }
}

int IoLoop::waitMs(int64_t now) const {
  int64_t until = nextHousekeeping_;
  if (!timers_.empty() && timers_.top().due < until) until = timers_.top().due;
  if (until <= now) return 0;
  // Rounds up: 1.5 ms left gives 2, and 0.0001 ms left gives 1.
  int64_t ms = (until - now + 999'999) / 1'000'000;  // never wake before the deadline
  return ms > kMaxWaitMs ? kMaxWaitMs : static_cast<int>(ms);
}

void IoLoop::run() {
  std::vector<epoll_event> events(512);
  nextHousekeeping_ = monotonicNs() + kHousekeepingNs;
  while (!stop_.load()) {
    // Up to 512 events per wait; more stay ready for the next turn.
    int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), waitMs(monotonicNs()));
    // Any epoll_wait error other than EINTR ends the loop.
    if (n < 0 && errno != EINTR) break;
    int64_t now = monotonicNs();
    for (int i = 0; i < n; ++i) dispatch(events[i].data.u64, events[i].events, now);
    runTimers(now);
    if (now >= nextHousekeeping_) {
      syncListeners();  // retries a rebind that failed earlier
      nextHousekeeping_ = now + kHousekeepingNs;
    }
    // Erased here, after every callback of the turn has returned.
    for (uint64_t id : retired_) connections_.erase(id);
    retired_.clear();
  }
  connections_.clear();
}

}  // namespace camsim
