/*
 * Runs the plug-in's central object: open loads and applies the settings file, close raises the
 * stop flag, and run loops draining the request queue and doing I/O passes until it sees that
 * flag. Devices live in a fixed table where number n sits in slot n-1. The add, install and remove
 * calls refuse number 0, numbers past deviceSlots, and slots in the wrong state. Each queued host
 * buffer is either parsed or handed to its device, then released before the parsed document is
 * acted on.
 */
#include "manager/ip_manager.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "delivery/host_channel.h"
#include "hostdoc/configuration.h"
#include "hostdoc/ip_device.h"
#include "hostdoc/plugin_instance.h"
#include "hostdoc/settings_file.h"
#include "hostdoc/write_document.h"
#include "manager/msg.h"
#include "platform/platform_time.h"
#include "support/xml_document.h"

ipManager::ipManager() : pt::msgqueue(queueLimit) {}

ipManager::~ipManager() {
  for (uint32_t slot = 0; slot < deviceSlots; ++slot) {
    delete devices_[slot];
    devices_[slot] = nullptr;
  }
}

void ipManager::open() {
  sendModuleDocument();
  instance().onOpen();
  xmlDocument settings;
  if (safeLoad(settings, instance().settingsFileName())) {
    applyConfiguration(*this, settings, true, readClock(settings_));
  }
  rewriteSettings(*this);
}

void ipManager::close() {
  stopRequested_.store(true, std::memory_order_relaxed);
  instance().onClose();
}

ipDevice* ipManager::deviceAt(uint32_t number) const {
  if (number == 0 || number > deviceSlots) return nullptr;
  return devices_[number - 1];
}

void ipManager::addDevice(uint32_t number) {
  if (number == 0 || number > deviceSlots || devices_[number - 1] != nullptr) return;
  devices_[number - 1] = instance().createDevice(number);
}

bool ipManager::installDevice(uint32_t number, ipDevice* device) {
  if (number == 0 || number > deviceSlots || devices_[number - 1] != nullptr) return false;
  devices_[number - 1] = device;
  return true;
}

bool ipManager::removeDevice(uint32_t number) {
  if (number == 0 || number > deviceSlots || devices_[number - 1] == nullptr) return false;
  // The hook runs before the delete, while the device still exists.
  instance().onDeviceRemoved(number);
  delete devices_[number - 1];
  devices_[number - 1] = nullptr;
  return true;
}

void ipManager::run() {
  // A pass over 32 ms counts as slow, and statistics are logged once every 60 s window.
  constexpr int64_t slowPassNs = 32000000;
  constexpr int64_t windowNs = 60000000000LL;
  int64_t windowStart = platform::monotonicNs();
  uint32_t passes = 0;
  int64_t busyTotal = 0;
  uint32_t slowPasses = 0;
  // Starting at the minimum makes the window's first slow pass the longest so far.
  int64_t longestPass = std::numeric_limits<int64_t>::min();

  for (;;) {
    if (stopRequested_.load(std::memory_order_relaxed)) return;
    int64_t passStart = platform::monotonicNs();
    ++passes;
    try {
      drainQueue();
      int64_t selectTime = ioPass();
      // Until a device has been seen, passes are counted but not timed, and no statistics line is
      // sent.
      if (!devicesSeen_) continue;
      // Time spent waiting in select is not counted as work: a 50 ms pass with 40 ms in select
      // counts as 10 ms.
      int64_t passTime = platform::monotonicNs() - passStart - selectTime;
      busyTotal += passTime;
      if (passTime > slowPassNs) {
        ++slowPasses;
        if (passTime > longestPass) longestPass = passTime;
      }
      if (passStart - windowStart >= windowNs) {
        if (slowPasses != 0) {
          sendLog(logStatistics,
                  "The processing loop has taken too long %u times. The longest time was %ums for %u passes.",
                  slowPasses, static_cast<unsigned>(longestPass / 1000000), passes);
        } else {
          sendLog(logStatistics, "The processing loop performed %u passes and took %ums to process the data.",
                  passes, static_cast<unsigned>(busyTotal / 1000000));
        }
        windowStart = passStart;
        passes = 0;
        busyTotal = 0;
        slowPasses = 0;
        longestPass = std::numeric_limits<int64_t>::min();
      }
    } catch (const std::exception& error) {
      // The loop goes on after logging, and the stop flag is checked again at the top of the next
      // pass.
      sendLog(logError, "Error '%s' in the I/O service loop. Attempting to continue processing.", error.what());
    }
  }
}

void ipManager::handleMessage(pt::message& message) {
  Msg& msg = static_cast<Msg&>(message);
  xmlDocument document;
  // The high byte of the type word picks the device, and the low byte goes to it as the data type.
  // Byte 0 means the buffer is a document for the manager.
  uint8_t deviceByte = static_cast<uint8_t>(msg.typeWord >> 8);
  if (deviceByte == 0) {
    document.parseText(static_cast<const char*>(msg.data), msg.length);
  } else if (ipDevice* device = deviceAt(deviceByte)) {
    device->handleData(msg.data, msg.length, static_cast<uint8_t>(msg.typeWord));
  }
  releaseHostBuffer(msg.data);
  if (msg.kind() == msgConfiguration) {
    applyConfiguration(*this, document, false, readClock(settings_));
  } else if (msg.kind() == msgWrite && deviceByte == 0) {
    handleWriteDocument(*this, document);
  }
}
