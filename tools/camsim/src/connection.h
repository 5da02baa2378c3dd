// One accepted TCP connection of a camera endpoint, driven by the I/O loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

class IoLoop;
struct CameraState;

enum class TimerKind : uint8_t {
  Stream,          // media of a streaming RTSP connection is due
  Trickle,         // the next pieces of a connection written a few bytes at a time
  ResumeListener,  // a listener paused after running out of descriptors
};

// Base of the CGI and RTSP connections: owns the socket, an input buffer and
// an output queue. Output is appended to output() and sent by flush(); what
// the socket does not take waits for writability. Only the I/O thread uses it.
class Connection {
 public:
  Connection(IoLoop& loop, CameraState& cam, int fd, uint64_t id);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  uint64_t id() const { return id_; }
  bool closed() const { return fd_ < 0; }

  // Called by the loop for epoll readiness and for timers of this connection.
  void readable(int64_t now);
  void writable(int64_t now);
  virtual void timer(TimerKind kind, int64_t now);

 protected:
  // New bytes are at the end of in_; consume what forms complete messages.
  virtual void onData(int64_t now) = 0;
  // in_ may not hold more than this without a complete message.
  virtual size_t inputLimit() const = 0;
  // When true, output goes out a few bytes per send with short pauses.
  virtual bool trickle() const { return false; }

  std::vector<uint8_t>& output() { return out_; }
  void append(const std::string& text) { out_.insert(out_.end(), text.begin(), text.end()); }
  size_t pending() const { return out_.size() - head_; }
  void flush(int64_t now);
  // Sends what is queued, then closes. Nothing more is read.
  void closeAfterFlush(int64_t now);
  void close();

  IoLoop& loop_;
  CameraState& cam_;
  std::string in_;

 private:
  void watchWrite(bool want);
  void compact();
  void drained();

  int fd_;
  uint64_t id_;
  std::vector<uint8_t> out_;
  size_t head_ = 0;           // first byte of out_ not yet sent
  bool closing_ = false;      // close once out_ is drained
  bool wantWrite_ = false;    // EPOLLOUT is registered
  bool trickleArmed_ = false; // a Trickle timer is pending
  size_t trickleStep_ = 0;    // position in the table of piece sizes
};

}  // namespace camsim
