// One pass of the I/O service loop: gather every device's sockets, wait in
// select, let every device service what is ready, tick every device. This
// file and ip_manager.cpp are the only ones below the platform layer that
// read a clock; everything else is handed the time.
#include <cstdint>
#include <new>

#include "delivery/host_channel.h"
#include "hostdoc/ip_device.h"
#include "hostdoc/plugin_instance.h"
#include "hostdoc/settings_file.h"
#include "manager/ip_manager.h"
#include "platform/platform_sockets.h"
#include "platform/platform_time.h"
#include "support/pt_datetime.h"
#include "support/pt_system.h"

passContext readClock(const pluginSettings& settings) {
  const uint32_t tick = platform::tickMs();
  const pt::datetime now = pt::currentDatetime(true);
  const int64_t sinceEpoch = now - pt::unixEpochSeconds * 1000;
  return passContext{tick, sinceEpoch / 1000, static_cast<uint16_t>(now % 1000), settings};
}

const passAreas* ipManager::lendableAreas() {
  if (areas_.assembly != nullptr) return &areas_;
  try {
    receiveArea_.allocate(passAreas::receiveBytes);
    assemblyArea_.allocate(passAreas::assemblyBytes);
  } catch (const std::bad_alloc&) {
    // Without them every camera works in its own buffers; a later pass asks again.
    receiveArea_.release();
    assemblyArea_.release();
    return nullptr;
  }
  areas_ = passAreas{receiveArea_.data(), assemblyArea_.data()};
  return &areas_;
}

int64_t ipManager::ioPass() {
  // The sets are large (three times 1024 handles): they live for the pass in
  // thread-local storage rather than on the host's thread stack.
  thread_local platform::socketSet readSet, writeSet, exceptSet;
  platform::setZero(readSet);
  platform::setZero(writeSet);
  platform::setZero(exceptSet);
  int64_t selectTime = 0;
  ipPluginInstance& descriptor = instance();

  const passContext prepare = readClock(settings_);
  int32_t maxSocket = descriptor.prepareOwnSockets(&readSet, &writeSet, &exceptSet);
  if (maxSocket < -1) maxSocket = -1;
  for (uint32_t slot = 0; slot < deviceSlots; ++slot) {
    ipDevice* device = devices_[slot];
    if (device == nullptr) continue;
    devicesSeen_ = true;
    int32_t highest = device->prepareSelect(prepare, &readSet, &writeSet, &exceptSet);
    if (highest > maxSocket) maxSocket = highest;
  }

  int32_t result = 0;
  if (maxSocket < 0) {
    pt::sleepMs(1000);
  } else {
    int64_t before = platform::monotonicNs();
    result = descriptor.selectSockets(maxSocket + 1, &readSet, &writeSet, &exceptSet);
    selectTime = platform::monotonicNs() - before;
  }

  // The pass's one reading after select: every socket step, timer and report
  // below, and every frame delivered, carry it. Every device operation
  // borrows the same working memory in turn.
  passContext pass = readClock(settings_);
  if (maxSocket >= 0) pass.areas = lendableAreas();
  if (maxSocket >= 0 && result < 0) {
    sendLog(logError, "select error %d", platform::lastSocketError());
  } else if (maxSocket >= 0) {
    bool changed = descriptor.serviceOwnSockets(&readSet, &writeSet, &exceptSet);
    for (uint32_t slot = 0; slot < deviceSlots; ++slot) {
      ipDevice* device = devices_[slot];
      if (device == nullptr) continue;
      if (device->serviceSockets(pass, &readSet, &writeSet, &exceptSet)) changed = true;
    }
    if (changed) rewriteSettings(*this);
  }

  for (uint32_t slot = 0; slot < deviceSlots; ++slot) {
    ipDevice* device = devices_[slot];
    if (device != nullptr) device->onTime(pass);
  }
  return selectTime;
}
