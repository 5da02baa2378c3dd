// A tiny scripted HTTP/1.0 peer on 127.0.0.1 for the control-channel tests:
// it accepts one connection per request, reads the request up to its blank
// line, records the bytes, and answers as the script says (a reply and close,
// silence, a reset, a close without a reply). A second helper, fakeCamera,
// is a script that answers get_setup and set_setup like a camera would.
//
// Runs on its own thread with poll time-outs, so it always stops within
// about 50 ms of its destruction. Everything observable is copied under a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testhost/loopback.h"

namespace cameratest {

// The gnz_api command of a request text, or the empty text.
inline std::string commandOf(const std::string& request) {
  const std::string marker = "gnz_api=";
  size_t begin = request.find(marker);
  size_t end = request.find(" HTTP/1.0\r\n");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return std::string();
  begin += marker.size();
  return request.substr(begin, end - begin);
}

class loopbackPeer {
 public:
  enum class action {
    reply,         // send `text`, then close
    silent,        // keep the connection open and never answer
    reset,         // close with a reset (SO_LINGER 0) without answering
    closeNoReply,  // close orderly without answering
  };
  struct response {
    action kind = action::reply;
    std::string text;
  };
  // Called for every complete request with its index (0 = first).
  using script = std::function<response(size_t index, const std::string& request)>;

  // `receiveBuffer` > 0 shrinks SO_RCVBUF of the accepted sockets.
  explicit loopbackPeer(script answer, int receiveBuffer = 0) : answer_(std::move(answer)) {
    listener_ = testhost::listenLoopback(port_, receiveBuffer);
    thread_ = std::thread([this] { run(); });
  }
  ~loopbackPeer() {
    stop_ = true;
    thread_.join();
    for (testhost::rawSocket held : held_) testhost::closeRaw(held);
    if (listener_ != testhost::noSocket) testhost::closeRaw(listener_);
  }

  uint16_t port() const { return port_; }

  // When set, accepted connections are held without reading anything until
  // resetHeld() (for partial sends).
  void holdUnread(bool hold) { holdUnread_ = hold; }
  // Resets every held connection (SO_LINGER 0).
  void resetHeld() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (testhost::rawSocket held : held_) testhost::resetRaw(held);
    held_.clear();
  }

  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> found;
    for (const std::string& request : requests()) found.push_back(commandOf(request));
    return found;
  }
  size_t connections() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return connections_;
  }

 private:
  void run() {
    while (!stop_) {
      if (testhost::waitReadable(listener_, 20) <= 0) continue;
      testhost::rawSocket fd = testhost::acceptConnection(listener_);
      if (fd == testhost::noSocket) continue;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        ++connections_;
        if (holdUnread_) {
          held_.push_back(fd);
          continue;
        }
      }
      serve(fd);
    }
  }

  void serve(testhost::rawSocket fd) {
    std::string request;
    char chunk[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (testhost::waitReadable(fd, 20) <= 0) continue;
      long got = testhost::receiveBytes(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      request.append(chunk, static_cast<size_t>(got));
    }
    if (request.find("\r\n\r\n") == std::string::npos) {  // no complete request: drop it
      testhost::closeRaw(fd);
      return;
    }
    size_t index;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      index = requests_.size();
      requests_.push_back(request);
    }
    response answer = answer_(index, request);
    switch (answer.kind) {
      case action::reply: {
        size_t sent = 0;
        while (sent < answer.text.size() && !stop_) {
          long n = testhost::sendBytes(fd, answer.text.data() + sent, answer.text.size() - sent);
          if (n <= 0) break;  // the device closed early (a full buffer): fine
          sent += static_cast<size_t>(n);
        }
        testhost::closeRaw(fd);
        break;
      }
      case action::silent: {
        std::lock_guard<std::mutex> guard(mutex_);
        held_.push_back(fd);
        break;
      }
      case action::reset:
        testhost::resetRaw(fd);
        break;
      case action::closeNoReply:
        testhost::closeRaw(fd);
        break;
    }
  }

  script answer_;
  testhost::rawSocket listener_ = testhost::noSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> holdUnread_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<testhost::rawSocket> held_;
  size_t connections_ = 0;
  std::thread thread_;
};

// An HTTP reply with the given key=value body.
inline std::string httpReply(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
}

// A camera's setup answered over CGI: get_setup.<section> returns the
// section's keys with return_code=0; set_setup.<section>&k=v... stores the
// values (video.ctl.codec stands for video.codec) and returns return_code=0.
class fakeCamera {
 public:
  using setup = std::map<std::string, std::map<std::string, std::string>>;

  static setup defaultSetup() {
    return {
        {"video.install", {{"install_mode", "on"}, {"capture_mode", "0"}, {"ff_mode", "60"}}},
        {"video.camera", {{"img_bright", "15"}, {"img_contrast", "15"}, {"img_sharp", "7"}}},
        {"video.codec", {{"codec0", "h264"}, {"resolution0", "1920x1080"}, {"fps0", "30"}}},
        {"video.af.capability", {{"mfz", "0"}}},
        {"audio.setup", {{"audioon", "no"}}},
        {"event.alarm_port", {{"in_enable", "no"}, {"in_type", "no"}, {"out_oper", "useroff"}}},
        {"event.motion", {{"sensitivity0", "50"}}},
        {"network.service", {{"rtspport", "554"}}},
        {"network.upnp", {{"upnp", "on"}}},
        {"system.info",
         {{"brand", "OEMBRAND"}, {"hwver", "ZN-C2M"}, {"macaddr", "00:11:22:33:44:55"}, {"swver", "1.2.3"}}},
    };
  }

  explicit fakeCamera(setup initial = defaultSetup()) : setup_(std::move(initial)) {}

  loopbackPeer::response answer(const std::string& request) {
    std::string command = commandOf(request);
    std::lock_guard<std::mutex> guard(mutex_);
    const std::string get = "get_setup.", set = "set_setup.";
    std::string body = "return_code=0\r\n";
    if (command.compare(0, get.size(), get) == 0) {
      auto section = setup_.find(command.substr(get.size()));
      if (section == setup_.end()) return {loopbackPeer::action::reply, httpReply("return_code=1\r\n")};
      for (const auto& entry : section->second) body += entry.first + "=" + entry.second + "\r\n";
    } else if (command.compare(0, set.size(), set) == 0) {
      std::string rest = command.substr(set.size());
      size_t amp = rest.find('&');
      std::string name = rest.substr(0, amp);
      if (name == "video.ctl.codec") name = "video.codec";
      while (amp != std::string::npos) {
        size_t next = rest.find('&', amp + 1);
        std::string pair = rest.substr(amp + 1, next == std::string::npos ? std::string::npos : next - amp - 1);
        size_t equals = pair.find('=');
        if (equals != std::string::npos) setup_[name][pair.substr(0, equals)] = pair.substr(equals + 1);
        amp = next;
      }
    }
    return {loopbackPeer::action::reply, httpReply(body)};
  }

  std::string value(const std::string& section, const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = setup_.find(section);
    if (found == setup_.end()) return std::string();
    auto entry = found->second.find(key);
    return entry != found->second.end() ? entry->second : std::string();
  }

 private:
  mutable std::mutex mutex_;
  setup setup_;
};

}  // namespace cameratest
