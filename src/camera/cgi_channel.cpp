/*
 * Carries one camera's CGI requests over short TCP connections through a single 64 KiB buffer.
 * open() connects; fillSockets then asks for writability, and service() copies the front request
 * into the buffer and sends it in chunks. Once it is all out, the text moves to answered_ and the
 * socket is watched for reading. receive() appends reply bytes into the same buffer until the
 * camera closes, and the caller reads reply() before closeAfterReply(). count_ counts sent bytes,
 * then received bytes, and close() zeroes what was used.
 */
#include "camera/cgi_channel.h"

#include <cstring>

#include "delivery/host_channel.h"
#include "media/socket_helpers.h"
#include "platform/platform_time.h"

namespace {

bool inSet(const platform::socketSet* set, platform::SOCKET socket) {
  return set != nullptr && platform::setContains(*set, socket);
}

void addToSet(platform::socketSet* set, platform::SOCKET socket) {
  if (set != nullptr) platform::setAdd(*set, socket);
}

}  // namespace

cgiChannel::cgiChannel(const std::string& address, const std::string& name)
    : address_(address), name_(name) {
  // Allocated once; buffer_ points into these pages for the channel's whole life.
  pages_.allocate(bufferSize);
  buffer_ = reinterpret_cast<char*>(pages_.data());
}

cgiChannel::~cgiChannel() { close(); }

void cgiChannel::restart() {
  requests_.clear();
  connectTime_ = 0;
  connectPaced_ = false;
  lastActivity_ = 0;
  // With connectPaced_ cleared, the next open is due at once.
  close();
}

void cgiChannel::close() {
  if (socket_ != platform::INVALID_SOCKET) {
    platform::closeSocket(socket_);
    socket_ = platform::INVALID_SOCKET;
  }
  awaitingReply_ = false;
  if (count_ != 0) {
    // Zeroing the used bytes leaves the buffer all zero whenever count_ is 0, which is the state
    // the next send's copy and strnlen start from.
    std::memset(buffer_, 0, count_);
    count_ = 0;
  }
}

void cgiChannel::open(uint16_t port, uint32_t now) {
  connectTime_ = now;
  connectPaced_ = true;
  lastActivity_ = now;
  // A failed open leaves the socket invalid and the queue intact; the next try waits for
  // connectDue.
  socket_ = openSocket(address_.c_str(), port, true, nullptr, name_.c_str());
  if (socket_ == platform::INVALID_SOCKET) {
    sendLog(logError, "%s socket error %d", name_.c_str(), platform::lastSocketError());
  }
}

void cgiChannel::fillSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                             platform::socketSet* exceptSet) const {
  if (socket_ == platform::INVALID_SOCKET) return;
  if (awaitingReply_) {
    addToSet(readSet, socket_);
  } else {
    // A pending connect completes as writable or fails as exceptional.
    addToSet(writeSet, socket_);
    addToSet(exceptSet, socket_);
  }
}

bool cgiChannel::receive(const platform::socketSet* readSet, uint32_t now) {
  if (socket_ == platform::INVALID_SOCKET || !inSet(readSet, socket_)) return false;
  // One byte always stays free for the NUL that ends the reply text.
  int received = platform::recvSocket(socket_, buffer_ + count_, bufferSize - 1 - count_);
  // Example: with 65,535 bytes held, the read length is 0, recv returns 0 and the reply is taken
  // as complete.
  if (received > 0) {
    count_ += static_cast<uint32_t>(received);
    lastActivity_ = now;
    return false;
  }
  if (received == 0) {  // the camera closed the connection, or the buffer is full
    buffer_[count_] = '\0';
    return true;
  }
  int error = platform::lastSocketError();
  if (error == platform::WSAEWOULDBLOCK) {
    sendLog(logTrace, "%s would block", name_.c_str());
  } else {
    sendLog(logError, "%s recv error %d", name_.c_str(), error);
    // The partial reply is dropped; the queue moves on with its next request.
    close();
  }
  return false;
}

void cgiChannel::closeAfterReply() {
  connectTime_ = 0;
  connectPaced_ = false;
  close();
}

void cgiChannel::requeueAnswered() {
  // Empty only before any request went out whole; nothing is queued then.
  if (!answered_.empty()) requests_.push_front(answered_);
}

void cgiChannel::authorizeFront(const std::string& value) {
  if (requests_.empty()) return;
  std::string& front = requests_.front();
  static const std::string field = "\r\nAuthorization: ";
  const size_t start = front.find(field);
  if (start == std::string::npos) return;
  const size_t valueStart = start + field.size();
  const size_t end = front.find("\r\n", valueStart);
  if (end == std::string::npos) return;
  // Only texts shorter than the buffer are sent whole; a longer answer keeps
  // the Basic login (the camera then refuses it with its line).
  if (front.size() - (end - valueStart) + value.size() >= bufferSize) return;
  front.replace(valueStart, end - valueStart, value);
}

bool cgiChannel::connectDue(uint32_t now, uint64_t interval) const {
  return !connectPaced_ || platform::intervalPassed(now, connectTime_, interval);
}

void cgiChannel::service(const platform::socketSet* writeSet, const platform::socketSet* exceptSet,
                         uint32_t now) {
  if (socket_ != platform::INVALID_SOCKET && inSet(writeSet, socket_)) send(now);
  if (socket_ != platform::INVALID_SOCKET && inSet(exceptSet, socket_)) {
    sendLog(logTrouble, "%s connect error %d", name_.c_str(), socketError(socket_));
    close();
  }
  // Only a reply in progress is timed out here.
  if (socket_ != platform::INVALID_SOCKET && awaitingReply_ &&
      platform::intervalPassed(now, lastActivity_, replyTimeoutMs)) {
    sendLog(logTrouble, "%s timeout receiving", name_.c_str());
    close();
  }
}

void cgiChannel::send(uint32_t now) {
  if (requests_.empty()) {
    sendLog(logTrouble, "%s no requests to send", name_.c_str());
    // A writable socket with nothing to send is closed rather than left selected for writing on
    // every pass.
    close();
    return;
  }
  if (count_ == 0) {
    // Only texts shorter than the buffer are queued.
    const std::string& front = requests_.front();
    size_t length = front.size() < bufferSize ? front.size() : bufferSize - 1;
    std::memcpy(buffer_, front.data(), length);
    buffer_[length] = '\0';
  }
  // Recomputed on each call from the buffer: a 120-byte request with 80 bytes out sends the last
  // 40 from offset 80 next time.
  size_t length = strnlen(buffer_, bufferSize - 1);
  int sent = platform::sendSocket(socket_, buffer_ + count_, length - count_);
  if (sent >= 0) {
    lastActivity_ = now;
    count_ += static_cast<uint32_t>(sent);
    // Whole request out: the buffer is cleared and count_ restarts at 0 to count reply bytes.
    if (count_ == length) {
      answered_ = std::move(requests_.front());
      requests_.pop_front();
      awaitingReply_ = true;
      std::memset(buffer_, 0, count_);
      count_ = 0;
    }
    return;
  }
  int error = platform::lastSocketError();
  if (error == platform::WSAEWOULDBLOCK) {
    sendLog(logTrace, "%s would block", name_.c_str());
  } else {
    // The request stays at the front and goes out whole on the next connection.
    sendLog(logError, "%s send error %d", name_.c_str(), error);
    close();
  }
}
