#include "connection.h"

#include "io_loop.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace camsim {

namespace {
// Piece sizes of trickled output: single bytes split the interleaved header
// and the length field, larger ones cross RTP packet boundaries.
const size_t kPieces[] = {1, 3, 2, 7, 40, 1, 300, 5, 1000, 2, 1400, 11};
constexpr size_t kPiecesPerTick = 3;
constexpr int64_t kTrickleGapNs = 1'000'000;
constexpr size_t kReadsPerEvent = 16;
}  // namespace

Connection::Connection(IoLoop& loop, CameraState& cam, int fd, uint64_t id)
    : loop_(loop), cam_(cam), fd_(fd), id_(id) {}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  loop_.retire(id_);
}

void Connection::readable(int64_t now) {
  for (size_t i = 0; i < kReadsPerEvent && fd_ >= 0; ++i) {
    char* buf = loop_.scratch();
    ssize_t n = ::recv(fd_, buf, IoLoop::kScratchSize, 0);
    if (n > 0) {
      if (closing_) continue;  // a closing connection reads nothing more
      in_.append(buf, static_cast<size_t>(n));
      onData(now);
      if (fd_ >= 0 && in_.size() > inputLimit()) close();
      continue;
    }
    if (n == 0) {
      // The peer is done sending; what is queued for it still goes out.
      if (pending() > 0)
        closeAfterFlush(now);
      else
        close();
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) close();
    return;
  }
}

void Connection::writable(int64_t now) { flush(now); }

void Connection::flush(int64_t now) {
  if (fd_ < 0) return;
  if (trickle()) {
    watchWrite(false);
    if (pending() > 0 && !trickleArmed_) {
      trickleArmed_ = true;
      loop_.armTimer(id_, now, TimerKind::Trickle);
    } else if (pending() == 0) {
      drained();
    }
    return;
  }
  while (pending() > 0) {
    ssize_t n = ::send(fd_, out_.data() + head_, pending(), MSG_NOSIGNAL);
    if (n > 0) {
      head_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      compact();
      watchWrite(true);
      return;
    }
    close();
    return;
  }
  watchWrite(false);
  drained();
}

// Moves the unsent rest to the front now and then, so that the queue does not
// creep forward in memory while a slow reader holds it.
void Connection::compact() {
  if (head_ > (1u << 16) && head_ * 2 > out_.size()) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void Connection::drained() {
  out_.clear();  // keeps its capacity
  head_ = 0;
  if (closing_) {
    ::shutdown(fd_, SHUT_WR);
    close();
  }
}

void Connection::closeAfterFlush(int64_t now) {
  closing_ = true;
  flush(now);
}

void Connection::timer(TimerKind kind, int64_t now) {
  if (kind != TimerKind::Trickle || fd_ < 0) return;
  trickleArmed_ = false;
  for (size_t i = 0; i < kPiecesPerTick && pending() > 0; ++i) {
    size_t piece = kPieces[trickleStep_++ % (sizeof kPieces / sizeof kPieces[0])];
    if (piece > pending()) piece = pending();
    ssize_t n = ::send(fd_, out_.data() + head_, piece, MSG_NOSIGNAL);
    if (n > 0) {
      head_ += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      break;
    } else {
      close();
      return;
    }
  }
  if (pending() > 0) {
    compact();
    trickleArmed_ = true;
    loop_.armTimer(id_, now + kTrickleGapNs, TimerKind::Trickle);
  } else {
    drained();
  }
}

void Connection::watchWrite(bool want) {
  if (want == wantWrite_ || fd_ < 0) return;
  wantWrite_ = want;
  loop_.watch(fd_, id_, want);
}

}  // namespace camsim
