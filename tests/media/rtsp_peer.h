// The camera's side of an RTSP connection, scripted by a test: a listener on
// 127.0.0.1 port 0, the accepted connection, the requests it received, and
// the responses the test writes back. Plus a driver that runs the camera's
// select passes. Every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "manager/ip_manager.h"
#include "media/pixelpro_camera.h"
#include "platform/platform_sockets.h"
#include "platform/platform_time.h"
#include "testhost/loopback.h"

namespace mediatest {

class scriptedPeer {
 public:
  // `receiveBuffer` > 0 shrinks the accepted connection's receive buffer, so
  // that the camera's sends stop short while the peer does not read.
  explicit scriptedPeer(int receiveBuffer = 0) { listener_ = testhost::listenLoopback(port_, receiveBuffer); }
  ~scriptedPeer() {
    closeConnection();
    if (listener_ != testhost::noSocket) testhost::closeRaw(listener_);
  }
  scriptedPeer(const scriptedPeer&) = delete;
  scriptedPeer& operator=(const scriptedPeer&) = delete;

  uint16_t port() const { return port_; }
  bool connected() const { return connection_ != testhost::noSocket; }
  bool closedByCamera() const { return closedByCamera_; }
  void setReading(bool reading) { reading_ = reading; }
  const std::string& received() const { return inbox_; }

  // Accepts a waiting connection and reads what the camera has sent.
  void poll() {
    if (connection_ == testhost::noSocket && testhost::waitReadable(listener_, 0) > 0) {
      connection_ = testhost::acceptConnection(listener_);
      if (connection_ != testhost::noSocket) testhost::setNonBlockingRaw(connection_);
    }
    if (connection_ == testhost::noSocket || !reading_) return;
    char buffer[65536];
    for (;;) {
      long got = testhost::receiveBytes(connection_, buffer, sizeof buffer);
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
      long sent = testhost::sendBytes(connection_, at, size);
      if (sent > 0) {
        at += sent;
        size -= static_cast<size_t>(sent);
      } else {
        testhost::waitWritable(connection_, 20);
      }
    }
    return size == 0;
  }

  // Closes with a reset (SO_LINGER 0), as a camera that drops the connection does.
  void resetConnection() {
    if (connection_ != testhost::noSocket) testhost::resetRaw(connection_);
    connection_ = testhost::noSocket;
  }

  void closeConnection() {
    if (connection_ != testhost::noSocket) testhost::closeRaw(connection_);
    connection_ = testhost::noSocket;
  }

 private:
  testhost::rawSocket listener_ = testhost::noSocket;
  testhost::rawSocket connection_ = testhost::noSocket;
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
  pluginSettings settings{};
  // The loop's shared areas, lent to the camera's receive step as the loop
  // lends them.
  std::vector<uint8_t> receiveArea = std::vector<uint8_t>(passAreas::receiveBytes);
  std::vector<uint8_t> assemblyArea = std::vector<uint8_t>(passAreas::assemblyBytes);
  passAreas areas{receiveArea.data(), assemblyArea.data()};

  void pass(long waitMs = 5) {
    platform::socketSet readSet, writeSet, exceptSet;
    platform::setZero(readSet);
    platform::setZero(writeSet);
    platform::setZero(exceptSet);
    int32_t highest = camera.fillStreamSockets(&readSet, &writeSet, &exceptSet);
    if (highest >= 0) platform::selectSockets(highest + 1, &readSet, &writeSet, &exceptSet, 0, waitMs * 1000);
    passContext now = readClock(settings);
    now.areas = &areas;
    camera.serviceStream(&readSet, &writeSet, &exceptSet, address, credentials, now);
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
