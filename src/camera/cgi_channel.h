// The CGI control connection of one camera: one request per TCP connection,
// the request texts waiting in order, the transfer buffer that holds the
// request being sent and then its reply.
//
// The channel moves bytes and keeps the times; the device decides when a
// connection may be opened (its pacing) and what a reply means. Every
// operation that looks at time takes the pass's tick as `now`. Log lines name
// the camera by the name text given at construction (its address, with the
// port when that is not the family's default).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/platform_sockets.h"
#include "support/zeroed_buffer.h"

class cgiChannel {
 public:
  static constexpr uint32_t bufferSize = 65536;
  // How long a sent request waits for the next byte of its reply.
  static constexpr uint32_t replyTimeoutMs = 60000;

  // `address` is the device's address text (the connection's target) and
  // `name` the camera's name in log lines; both must outlive the channel.
  cgiChannel(const std::string& address, const std::string& name);
  ~cgiChannel();
  cgiChannel(const cgiChannel&) = delete;
  cgiChannel& operator=(const cgiChannel&) = delete;

  // Appends a complete request text; texts of bufferSize bytes or more are
  // the caller's to refuse.
  void queue(std::string text) { requests_.push_back(std::move(text)); }
  // Empties the queue and forgets the connection times, then closes.
  void restart();

  // Opens a non-blocking connection to the address at `port`; sets the
  // connect and activity times to `now`. Logs a socket that cannot be had.
  void open(uint16_t port, uint32_t now);
  // Adds the socket to the sets: the read set while a reply is awaited,
  // otherwise the write and exception sets (the connect, then the request).
  void fillSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                   platform::socketSet* exceptSet) const;
  // The receive step: true when the camera has closed the connection after
  // its reply (or the buffer is full); the reply text, NUL-ended, is then
  // held until closeAfterReply.
  bool receive(const platform::socketSet* readSet, uint32_t now);
  const char* reply() const { return buffer_; }
  // Clears the connect time (the next request connects at once) and closes.
  void closeAfterReply();
  // Puts the request whose reply was just read back at the front of the
  // queue, to be sent again (with a Digest answer).
  void requeueAnswered();
  // Replaces the value of the front request's Authorization header, unless
  // the text would then not fit the buffer.
  void authorizeFront(const std::string& value);
  // A connection may be opened at `now`: none was opened since creation,
  // restart or the last complete reply, or `interval` ms have passed since
  // the last attempt.
  bool connectDue(uint32_t now, uint64_t interval) const;
  // The send step, the connect error and the reply time-out, in that order.
  void service(const platform::socketSet* writeSet, const platform::socketSet* exceptSet, uint32_t now);
  // Closes the connection and empties the buffer; the queue is kept.
  void close();

  bool isOpen() const { return socket_ != platform::INVALID_SOCKET; }
  platform::SOCKET socket() const { return socket_; }
  // The front request went out whole; its reply is being read.
  bool awaitingReply() const { return awaitingReply_; }
  // Nothing queued and no reply awaited.
  bool idle() const { return requests_.empty() && !awaitingReply_; }
  const std::deque<std::string>& requests() const { return requests_; }
  // Request bytes sent, or reply bytes received.
  uint32_t transferred() const { return count_; }
  // The tick of the last connection attempt; 0 after a complete reply.
  uint32_t lastConnectAttempt() const { return connectTime_; }
  // The tick of the last attempt, send or received chunk.
  uint32_t lastActivity() const { return lastActivity_; }

  // --- Extra methods (for testing) ---
  void TEST_forgetQueued() { requests_.clear(); }
  void TEST_takeFrontAsSent() {
    if (requests_.empty()) return;
    answered_ = std::move(requests_.front());
    requests_.pop_front();
  }

 private:
  void send(uint32_t now);

  const std::string& address_;  // where to connect
  const std::string& name_;     // the first "%s" of every log line
  platform::SOCKET socket_ = platform::INVALID_SOCKET;
  bool awaitingReply_ = false;
  // Zeroed pages: only what requests and replies write becomes resident.
  zeroedBuffer pages_;
  char* buffer_;  // pages_' 64 KiB: the request being sent, then the reply
  uint32_t count_ = 0;              // request bytes sent, or reply bytes received
  uint32_t connectTime_ = 0;
  bool connectPaced_ = false;       // connectTime_ paces the next open (false: it may be at once)
  uint32_t lastActivity_ = 0;
  std::deque<std::string> requests_;  // complete request texts; the front one is on the wire
  std::string answered_;            // the last request sent whole: its reply is awaited or held
};
