/*
 * Applies a host configuration document to the device table. A failed parse is logged and a
 * missing Halden root ignored. After the first pass the root needs an integer Delta: non-zero
 * applies the Devices and Analytics sections, and zero applies only the Server Globals. A pass
 * with `initial` always counts as a delta. When any device or analytics element changes, the
 * settings file is rewritten once at the end.
 */
#include "hostdoc/configuration.h"

#include <string>

#include "delivery/host_channel.h"
#include "hostdoc/device_table.h"
#include "hostdoc/document_filters.h"
#include "hostdoc/ip_device.h"
#include "hostdoc/plugin_instance.h"
#include "hostdoc/settings_file.h"
#include "support/host_text.h"
#include "support/xml_document.h"

namespace {

// `initial` is passed by reference: once a device is added, it stays true for every later device
// in this call and for applyAnalytics. For example, when device 3 is new, devices 3, 4 and so on
// are all configured as initial.
bool applyDevices(deviceTable& manager, const TiXmlElement& root, bool& initial, const passContext& now) {
  // The settings file read at Open names only devices that exist: one that
  // the host created without an address is written with an empty one, which
  // there does not remove it (nothing exists yet) but brings it back.
  const bool settingsFile = initial;
  bool changed = false;
  ipPluginInstance& descriptor = instance();
  for (const TiXmlElement* devices = root.FirstChildElement("Devices"); devices != nullptr;
       devices = devices->NextSiblingElement("Devices")) {
    if (!hasOwnId(*devices)) continue;
    // Because `initial` can turn true partway through, a later Devices section may read
    // SecondsPerConnect even on a non-initial pass.
    if (initial && descriptor.supportsSecondsPerConnect()) {
      hostUnsignedAttribute(*devices, "SecondsPerConnect", manager.settings().secondsPerConnect);
    }
    for (const TiXmlElement* device = devices->FirstChildElement("Device"); device != nullptr;
         device = device->NextSiblingElement("Device")) {
      uint32_t number = deviceNumberOf(*device);
      // Devices whose number is 0 are skipped.
      if (number == 0) continue;
      const char* address = device->Attribute("ipAddress");
      // Only an ipAddress that is present and empty removes a device; an absent one leaves it.
      // Removal counts as a change only when removeDevice reports one.
      if (address != nullptr && address[0] == '\0' && !settingsFile) {
        if (manager.removeDevice(number)) changed = true;
        continue;
      }
      if (manager.deviceAt(number) == nullptr) {
        manager.addDevice(number);
        initial = true;
      }
      // Looked up again after addDevice, so a device that could not be added is not configured.
      if (ipDevice* target = manager.deviceAt(number)) {
        if (target->configure(*device, initial, now)) changed = true;
      }
    }
  }
  return changed;
}

void applyGlobals(deviceTable& manager, const TiXmlElement& root) {
  const TiXmlElement* servers = root.FirstChildElement("Servers");
  const TiXmlElement* server = servers != nullptr ? servers->FirstChildElement("Server") : nullptr;
  const TiXmlElement* globals = server != nullptr ? server->FirstChildElement("Globals") : nullptr;
  if (globals == nullptr) return;
  pluginSettings& settings = manager.settings();
  if (const char* ntp = globals->Attribute("IPCameraNTPAddress")) {
    // Devices are told only when the address text differs, and every slot from 1 to deviceSlots is
    // checked.
    if (settings.ntpAddress != ntp) {
      settings.ntpAddress = ntp;
      for (uint32_t number = 1; number <= deviceTable::deviceSlots; ++number) {
        if (ipDevice* device = manager.deviceAt(number)) device->onNtpAddressChanged();
      }
    }
  }
  // Globals never set `changed`, so a non-delta pass never rewrites the settings file.
  hostUnsignedAttribute(*globals, "SecondsPerConnect", settings.secondsPerConnect);
}

bool applyAnalytics(deviceTable& manager, const TiXmlElement& root, bool initial) {
  bool changed = false;
  for (const TiXmlElement* analytics = root.FirstChildElement("Analytics"); analytics != nullptr;
       analytics = analytics->NextSiblingElement("Analytics")) {
    if (!hasOwnId(*analytics)) continue;
    for (const TiXmlElement* device = analytics->FirstChildElement("Device"); device != nullptr;
         device = device->NextSiblingElement("Device")) {
      uint32_t number = deviceNumberOf(*device);
      ipDevice* target = manager.deviceAt(number);
      // Analytics for numbers with no device in the table are ignored.
      if (target != nullptr && target->configureAnalytics(*device, initial)) changed = true;
    }
  }
  return changed;
}

}  // namespace

void applyConfiguration(deviceTable& manager, const xmlDocument& document, bool initial, const passContext& now) {
  if (document.failed()) {
    sendLog(logError, "config xml document error %s", document.errorDescription());
    return;
  }
  const TiXmlElement* root = document.FirstChildElement("Halden");
  if (root == nullptr) return;
  bool delta = true;
  if (!initial) {
    int32_t value = 0;
    // A later document without an integer Delta is dropped whole.
    if (!hostIntegerAttribute(*root, "Delta", value)) return;
    delta = value != 0;
  }
  bool changed = false;
  if (delta) {
    changed = applyDevices(manager, *root, initial, now);
  } else {
    applyGlobals(manager, *root);
  }
  // Analytics also sees the `initial` that applyDevices may have set to true.
  if (delta && applyAnalytics(manager, *root, initial)) changed = true;
  if (changed) rewriteSettings(manager);
}
