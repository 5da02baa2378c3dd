// The camera's side of an RTSP connection, scripted by a test: a listener on
// 127.0.0.1 port 0, the accepted connection, the requests it received, and
// the responses the test writes back. Plus a driver that runs the camera's
// select passes. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "media/pixelpro_camera.h"
#include "platform/platform_sockets.h"
#include "platform/platform_time.h"

namespace mediatest {

class scriptedPeer {
 public:
  // `receiveBuffer` > 0 shrinks the accepted connection's receive buffer, so
  // that the camera's sends stop short while the peer does not read.
  explicit scriptedPeer(int receiveBuffer = 0) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~scriptedPeer() {
    closeConnection();
    if (listener_ >= 0) ::close(listener_);
  }
  scriptedPeer(const scriptedPeer&) = delete;
  scriptedPeer& operator=(const scriptedPeer&) = delete;

  uint16_t port() const { return port_; }
  bool connected() const { return connection_ >= 0; }
  bool closedByCamera() const { return closedByCamera_; }
  void setReading(bool reading) { reading_ = reading; }
  const std::string& received() const { return inbox_; }

  // Accepts a waiting connection and reads what the camera has sent.
  void poll() {
    if (connection_ < 0) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 0) > 0) connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (connection_ < 0 || !reading_) return;
    char buffer[65536];
    for (;;) {
      ssize_t got = ::recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        inbox_.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got == 0) closedByCamera_ = true;
      return;
    }
  }

  // The oldest complete request (up to and including its empty line), or "".
  std::string takeRequest() {
    size_t end = inbox_.find("\r\n\r\n");
    if (end == std::string::npos) return "";
    std::string request = inbox_.substr(0, end + 4);
    inbox_.erase(0, end + 4);
    return request;
  }

  // Writes all of `data`, waiting at most two seconds for room.
  bool send(const std::string& data) { return send(data.data(), data.size()); }
  bool send(const std::vector<uint8_t>& data) { return send(data.data(), data.size()); }
  bool send(const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (size > 0 && std::chrono::steady_clock::now() < deadline) {
      ssize_t sent = ::send(connection_, at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        at += sent;
        size -= static_cast<size_t>(sent);
      } else {
        pollfd entry{connection_, POLLOUT, 0};
        ::poll(&entry, 1, 20);
      }
    }
    return size == 0;
  }

  void closeConnection() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
  bool reading_ = true;
  bool closedByCamera_ = false;
  std::string inbox_;
};

// Runs the camera's part of I/O passes as the device does: fill the sets,
// select, service.
struct sessionDriver {
  pixelproCamera& camera;
  std::string address = "127.0.0.1";
  std::string credentials = "QURNSU46NTgxMw==";

  void pass(long waitMs = 5) {
    platform::socketSet readSet, writeSet, exceptSet;
    platform::setZero(readSet);
    platform::setZero(writeSet);
    platform::setZero(exceptSet);
    int32_t highest = camera.fillStreamSockets(&readSet, &writeSet, &exceptSet);
    if (highest >= 0) platform::selectSockets(highest + 1, &readSet, &writeSet, &exceptSet, 0, waitMs * 1000);
    camera.serviceStream(&readSet, &writeSet, &exceptSet, address, credentials);
  }

  // Runs passes until `done` holds, for at most `limitMs` of real time.
  template <class predicate>
  bool until(predicate done, int limitMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pass();
    }
    return true;
  }

  // The next request the peer receives, "" when none comes within the limit.
  std::string nextRequest(scriptedPeer& peer, int limitMs = 5000) {
    std::string request;
    until(
        [&] {
          peer.poll();
          request = peer.takeRequest();
          return !request.empty();
        },
        limitMs);
    return request;
  }
};

}  // namespace mediatest
