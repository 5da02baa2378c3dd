// Shared helpers of the camera device tests: a fixture that records what the
// device delivers to the host and drives the tick; the settings and times
// handed to the device as the loop hands them; helpers that feed replies,
// read the request queue and run I/O passes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "camera/loopback_peer.h"
#include "camera/pixelpro_device.h"
#include "delivery/host_channel.h"
#include "hostdoc/pass_context.h"
#include "hostdoc/plugin_instance.h"
#include "manager/ip_manager.h"
#include "platform/platform_sockets.h"
#include "testhost/driven_clock.h"
#include "testhost/printed_xml.h"
#include "testhost/recording_host.h"
#include "testhost/test_descriptor.h"

namespace cameratest {

using testhost::printed;

// The plug-in-wide settings handed to the devices under test, as the
// manager hands its own (deviceTest sets SecondsPerConnect 10).
inline pluginSettings& handedSettings() {
  static pluginSettings settings;
  return settings;
}

// The clocks read now (the installed clock, driven or not), as the loop
// reads them, with handedSettings().
inline passContext now() { return readClock(handedSettings()); }

// A context at the UTC time `seconds`.`milliseconds`, for operations whose
// tick does not matter.
inline passContext at(int64_t seconds, uint16_t milliseconds) {
  return passContext{0, seconds, milliseconds, handedSettings()};
}

class deviceTest : public testing::Test {
 protected:
  void SetUp() override {
    testhost::attachRecorder();
    testhost::recorder::get().clear();
    testhost::recorder::get().setAnswer(0, 0);
    handedSettings() = pluginSettings();
    handedSettings().secondsPerConnect = 10;
  }

  static std::vector<std::string> logLines() { return testhost::recorder::get().logLines(); }
  static bool hasLog(const std::string& line) { return testhost::recorder::get().hasLog(line); }
  static size_t countLog(const std::string& line) {
    size_t count = 0;
    for (const std::string& l : logLines()) count += l == line ? 1 : 0;
    return count;
  }
  // Event documents (kind 4) delivered so far.
  static std::vector<std::string> events() {
    std::vector<std::string> found;
    for (const testhost::record& r : testhost::recorder::get().ofKind(4)) found.push_back(r.text());
    return found;
  }

  testhost::drivenClock clock;
};

// The gnz_api commands waiting in the device's queue, in order.
inline std::vector<std::string> queuedCommands(const pixelproDevice& device) {
  std::vector<std::string> found;
  for (const std::string& request : device.control().requests()) found.push_back(commandOf(request));
  return found;
}

// The ten setup queries, in order.
inline std::vector<std::string> setupQueries() {
  return {"get_setup.video.install",   "get_setup.video.camera",    "get_setup.video.codec",
          "get_setup.video.af.capability", "get_setup.audio.setup", "get_setup.event.alarm_port",
          "get_setup.event.motion",    "get_setup.network.service", "get_setup.network.upnp",
          "get_setup.system.info"};
}

// Hands `bytes` (cut to 65,535, as the transfer buffer holds no more) to
// handleReply as a complete reply.
inline bool feedReply(pixelproDevice& device, const std::string& bytes) {
  return device.handleReply(bytes.substr(0, pixelproDevice::ioBufferSize - 1).c_str());
}

// Points the device at `host`:`port` with the credentials, through a
// configuration (which restarts the control channel), then forgets the ten
// queued setup queries so that a test sees only what it queues itself.
inline void connectTo(pixelproDevice& device, const std::string& host, uint16_t port = 80,
                      const std::string& username = "", const std::string& password = "") {
  TiXmlElement element("Device");
  element.SetAttribute("ipAddress", host);
  element.SetAttribute("Port", port);
  element.SetAttribute("username", username);
  element.SetAttribute("password", password);
  device.configure(element, false, now());
  device.TEST_forgetQueuedRequests();
}

// What the camera's replies teach: one reply of "key=value" lines, e.g.
// {"hwver=ZN-C1", "ff_mode=50"}, handled as the control channel hands it back.
inline void feedValues(pixelproDevice& device, const std::vector<std::string>& lines) {
  std::string reply = "HTTP/1.0 200 OK\r\n\r\n";
  for (const std::string& line : lines) reply += line + "\r\n";
  feedReply(device, reply);
}

// The ff_mode line of a frame-rate base.
inline std::string ffMode(bool rate50Hz) { return rate50Hz ? "ff_mode=50" : "ff_mode=60"; }

// Parses `xml` and returns its root element (kept alive by `document`).
inline const TiXmlElement& parseElement(TiXmlDocument& document, const std::string& xml) {
  document.Parse(xml.c_str());
  EXPECT_FALSE(document.Error()) << document.ErrorDesc() << " in " << xml;
  return *document.RootElement();
}

inline bool configureWith(pixelproDevice& device, const std::string& xml, bool initial) {
  TiXmlDocument document;
  return device.configure(parseElement(document, xml), initial, now());
}

inline void commandWith(pixelproDevice& device, const std::string& xml) {
  TiXmlDocument document;
  device.handleCommand(parseElement(document, xml));
}

// One I/O pass of one device, as the manager runs it: prepare, select (a
// real wait of at most `waitMs`), service. Returns serviceSockets' result;
// nothing is serviced when the device added no socket.
struct passResult {
  int32_t highest = -1;
  bool changed = false;
};
inline passResult runPass(pixelproDevice& device, int waitMs = 100) {
  static thread_local platform::socketSet readSet, writeSet, exceptSet;
  platform::setZero(readSet);
  platform::setZero(writeSet);
  platform::setZero(exceptSet);
  passResult result;
  result.highest = device.prepareSelect(now(), &readSet, &writeSet, &exceptSet);
  if (result.highest < 0) return result;
  if (platform::selectSockets(result.highest + 1, &readSet, &writeSet, &exceptSet, 0, waitMs * 1000) < 0) {
    return result;
  }
  result.changed = device.serviceSockets(now(), &readSet, &writeSet, &exceptSet);
  return result;
}

// Runs passes until `done` holds or `deadlineMs` of real time have passed;
// counts the passes whose serviceSockets returned true into `changes`.
inline bool runUntil(pixelproDevice& device, const std::function<bool()>& done, int deadlineMs = 5000,
                     int* changes = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    passResult result = runPass(device, 20);
    if (result.changed && changes != nullptr) ++*changes;
    if (result.highest < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace cameratest
