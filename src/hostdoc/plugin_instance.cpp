/*
 * Supplies the descriptor's neutral defaults, which a camera family overrides, and keeps the
 * installable descriptor pointer that instance() reads, falling back to the family's own. The
 * version comes from a build macro, and the build stops without it.
 */
#include "hostdoc/plugin_instance.h"

#include <atomic>

#include "support/pt_system.h"

#ifndef VARNHOLT_MODULE_VERSION
#error "VARNHOLT_MODULE_VERSION comes from the build (the project version)"
#endif

std::string ipPluginInstance::oemDescription(uint32_t) const { return ""; }
std::string ipPluginInstance::oemUsername(uint32_t) const { return ""; }
std::string ipPluginInstance::oemPassword(uint32_t) const { return ""; }
int32_t ipPluginInstance::httpConfigOption() const { return -1; }

int32_t ipPluginInstance::selectSockets(int32_t count, platform::socketSet* readSet, platform::socketSet* writeSet,
                                        platform::socketSet* exceptSet) {
  // The 10 ms pause precedes every select, so even a pass with sockets already ready takes at
  // least that long.
  pt::sleepMs(10);
  return platform::selectSockets(count, readSet, writeSet, exceptSet, 1, 0);
}

bool ipPluginInstance::supportsAnalytics() const { return false; }
bool ipPluginInstance::supportsMetadata() const { return false; }
uint32_t ipPluginInstance::oemCount() const { return 0; }
bool ipPluginInstance::supportsSecondsPerConnect() const { return false; }
int32_t ipPluginInstance::prepareOwnSockets(platform::socketSet*, platform::socketSet*, platform::socketSet*) {
  return -1;
}
bool ipPluginInstance::serviceOwnSockets(platform::socketSet*, platform::socketSet*, platform::socketSet*) {
  return false;
}
void ipPluginInstance::onOpen() {}
void ipPluginInstance::onClose() {}
void ipPluginInstance::onUnload() {}
void ipPluginInstance::onDeviceRemoved(uint32_t) {}

std::string ipPluginInstance::moduleVersion() const { return VARNHOLT_MODULE_VERSION; }

namespace {
// Release on install pairs with acquire in instance(), so a reader that sees the pointer also sees
// the constructed descriptor.
std::atomic<ipPluginInstance*> installed{nullptr};
}  // namespace

ipPluginInstance& instance() {
  ipPluginInstance* descriptor = installed.load(std::memory_order_acquire);
  // Null means nothing installed, so installInstance(nullptr) returns every caller to the family
  // descriptor.
  return descriptor != nullptr ? *descriptor : familyInstance();
}

void installInstance(ipPluginInstance* descriptor) { installed.store(descriptor, std::memory_order_release); }
