// A device that records how the manager drives it and does what a test tells it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "hostdoc/ip_device.h"

namespace testhost {

// Stands in for a device. Each override counts or records its call and arguments in public fields
// that the test reads afterwards, and its results come from public fields that the test sets
// beforehand.
class fakeDevice : public ipDevice {
 public:
  // Without a journal nothing is noted. Devices can share one journal, so a test can check the
  // order of calls across devices; each entry starts with the device's number.
  explicit fakeDevice(std::vector<std::string>* journal = nullptr, uint32_t number = 0)
      : journal_(journal), number_(number) {}
  // The destruction is noted too, so a test can see when the manager drops the device.
  ~fakeDevice() override { note("destroy"); }

  int32_t prepareSelect(const passContext& pass, platform::socketSet* readSet, platform::socketSet* writeSet,
                        platform::socketSet*) override {
    ++prepares;
    prepareTicks.push_back(pass.tick);
    note("prepare");
    // With no socket set, neither set is touched and -1 is returned.
    if (socket == platform::INVALID_SOCKET) return -1;
    platform::setAdd(watchForRead ? *readSet : *writeSet, socket);
    return static_cast<int32_t>(socket);
  }
  bool serviceSockets(const passContext& pass, platform::socketSet*, platform::socketSet*,
                      platform::socketSet*) override {
    ++services;
    serviceTicks.push_back(pass.tick);
    note("service");
    // onService runs after the call has been counted and noted, so it sees its own call recorded.
    // The result then comes from rewriteOnService.
    if (onService) onService();
    return rewriteOnService;
  }
  void onTime(const passContext& pass) override {
    ticks.emplace_back(pass.seconds, pass.milliseconds);
    // Only a pointer is kept, so it is valid only as long as the settings object that was passed
    // in.
    tickSettings = &pass.settings;
    note("tick");
    if (onTick) onTick();
  }
  void writeDevice(TiXmlElement& devices) override {
    TiXmlElement device("Device");
    // Only the number is written, so a test can tell which devices were written and in what order.
    device.SetAttribute("Number", static_cast<int>(number_));
    devices.InsertEndChild(device);
  }
  bool configure(const TiXmlElement& element, bool initial, const passContext&) override {
    // A missing Tag attribute is recorded as an empty string, here and in the command and
    // web-service records.
    configures.emplace_back(element.Attribute("Tag") != nullptr ? element.Attribute("Tag") : "", initial);
    note(std::string("configure ") + (initial ? "initial" : "change"));
    return configureResult;
  }
  void handleCommand(const TiXmlElement& element) override {
    commands.push_back(element.Attribute("Tag") != nullptr ? element.Attribute("Tag") : "");
  }
  void handleWebServices(const TiXmlElement& element) override {
    webServices.push_back(element.Attribute("Tag") != nullptr ? element.Attribute("Tag") : "");
  }
  void onNtpAddressChanged() override { ++ntpChanges; }

  platform::SOCKET socket = platform::INVALID_SOCKET;  // registered every pass when set
  bool watchForRead = false;
  bool rewriteOnService = false;
  bool configureResult = true;
  std::function<void()> onService;
  std::function<void()> onTick;
  int prepares = 0;
  int services = 0;
  int ntpChanges = 0;
  std::vector<std::pair<int64_t, uint16_t>> ticks;  // onTime's seconds and milliseconds
  std::vector<uint32_t> prepareTicks;                // the tick handed to each prepareSelect
  std::vector<uint32_t> serviceTicks;                // and to each serviceSockets
  const pluginSettings* tickSettings = nullptr;      // the settings handed to the last onTime
  std::vector<std::pair<std::string, bool>> configures;
  std::vector<std::string> commands;
  std::vector<std::string> webServices;

 private:
  void note(const std::string& what) {
    // Entries read like "3 prepare" or "0 configure initial".
    if (journal_ != nullptr) journal_->push_back(std::to_string(number_) + " " + what);
  }
  std::vector<std::string>* journal_;
  uint32_t number_;
};

}  // namespace testhost
