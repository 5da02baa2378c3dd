#include "hostdoc/settings_file.h"

#include <string>

#include "delivery/host_channel.h"
#include "hostdoc/device_table.h"
#include "hostdoc/ip_device.h"
#include "hostdoc/plugin_instance.h"
#include "platform/platform_files.h"
#include "support/xml_document.h"

namespace {

constexpr int saveErrorId = 2;

std::string httpConfigOptions(int32_t first) {
  std::string text = std::to_string(first);
  for (int32_t option = 1; option <= 3; ++option) {
    if (option != first) text += "," + std::to_string(option);
  }
  return text;
}

// Writes the text to name + ".pending". Returns the failure text, empty on
// success; `created` tells whether the file was this writer's to delete.
std::string writePending(platform::fileSystem& files, const std::string& pending, const std::string& text,
                         bool& created) {
  platform::fileSystem::handle file = platform::fileSystem::invalidHandle;
  int error = files.createExclusive(pending, file);
  created = error == 0;
  if (error != 0) return "create error " + std::to_string(error);
  std::string failure;
  uint32_t size = static_cast<uint32_t>(text.size());
  uint32_t written = 0;
  error = files.write(file, text.data(), size, written);
  if (error != 0) failure = "write error " + std::to_string(error);
  error = files.close(file);
  if (error != 0 && failure.empty()) failure = "close error " + std::to_string(error);
  if (failure.empty() && written != size) {
    failure = "only wrote " + std::to_string(written) + " of " + std::to_string(size) + " bytes";
  }
  return failure;
}

// Moves the new file into place. False when the swap failed; the old file is
// then back under its name.
bool swapIn(platform::fileSystem& files, const std::string& name) {
  const std::string pending = name + ".pending";
  const std::string backup = name + ".bak";
  bool moved = false;
  bool ok = false;
  int error = files.remove(backup);
  if (error == 0 || files.isMissing(error)) {
    error = files.rename(name, backup);
    if (error == 0 || files.isMissing(error)) {
      moved = true;
      if (files.rename(pending, name) == 0) {
        files.remove(backup);
        ok = true;
      }
    }
  }
  if (!ok) {
    files.remove(pending);
    if (moved) files.rename(backup, name);
  }
  return ok;
}

// loadFile, with a line that says why a file that is there cannot be read:
// a missing file is the normal first start and says nothing. An unreadable
// file is not reported as trouble (the plug-in goes on with the backup or
// its defaults), so the line is a trace.
bool loadReported(xmlDocument& document, const std::string& name) {
  if (document.loadFile(name)) return true;
  if (document.errorId() != TiXmlBase::TIXML_ERROR_OPENING_FILE) {
    sendLog(logTrace, "settings file %s could not be read: %s", name.c_str(), document.errorDescription());
  }
  return false;
}

}  // namespace

void buildSettingsDocument(deviceTable& manager, xmlDocument& document) {
  ipPluginInstance& descriptor = instance();
  TiXmlElement root("Halden");
  root.SetAttribute("Delta", 0);
  TiXmlElement devices("Devices");
  devices.SetAttribute("ID", std::to_string(descriptor.typeWord()));
  devices.SetAttribute("Description", descriptor.description());
  devices.SetAttribute("MaxDevices", 255);
  devices.SetAttribute("DefaultUsername", descriptor.defaultUsername());
  devices.SetAttribute("DefaultPassword", descriptor.defaultPassword());
  int32_t option = descriptor.httpConfigOption();
  if (option >= 1) devices.SetAttribute("HttpConfigOptions", httpConfigOptions(option));
  if (descriptor.supportsMetadata()) devices.SetAttribute("SupportsMetadata", 1);
  if (descriptor.supportsSecondsPerConnect()) {
    devices.SetAttribute("SecondsPerConnect", std::to_string(manager.settings().secondsPerConnect));
  }
  uint16_t port = static_cast<uint16_t>(descriptor.defaultPort());
  if (port != 0) devices.SetAttribute("DefaultPort", static_cast<int>(port));

  document.InsertEndChild(TiXmlDeclaration("", "", ""));
  TiXmlNode* rootNode = document.InsertEndChild(root);
  TiXmlElement* devicesElement = rootNode->InsertEndChild(devices)->ToElement();
  for (uint32_t i = 0; i < descriptor.oemCount(); ++i) {
    TiXmlElement oem("OEM");
    oem.SetAttribute("Description", descriptor.oemDescription(i));
    oem.SetAttribute("DefaultUsername", descriptor.oemUsername(i));
    oem.SetAttribute("DefaultPassword", descriptor.oemPassword(i));
    devicesElement->InsertEndChild(oem);
  }
  for (uint32_t number = 1; number <= deviceTable::deviceSlots; ++number) {
    if (ipDevice* device = manager.deviceAt(number)) device->writeDevice(*devicesElement);
  }
  if (descriptor.supportsAnalytics()) {
    TiXmlElement analytics("Analytics");
    analytics.SetAttribute("ID", std::to_string(descriptor.typeWord()));
    TiXmlElement* analyticsElement = rootNode->InsertEndChild(analytics)->ToElement();
    for (uint32_t number = 1; number <= deviceTable::deviceSlots; ++number) {
      if (ipDevice* device = manager.deviceAt(number)) device->writeAnalytics(*analyticsElement);
    }
  }
}

void rewriteSettings(deviceTable& manager) {
  xmlDocument document;
  buildSettingsDocument(manager, document);
  safeSave(document, instance().settingsFileName());
  sendDocument(document, recordSettingsDocument);
}

bool safeSave(xmlDocument& document, const std::string& name) {
  platform::fileSystem& files = platform::currentFileSystem();
  const std::string pending = name + ".pending";
  bool created = false;
  std::string failure = writePending(files, pending, document.printIndented(), created);
  if (!failure.empty()) {
    // A ".pending" that could not be created may be another writer's, which
    // holds it: it stays.
    if (created) files.remove(pending);
    document.setOwnError(saveErrorId, failure);
    return false;
  }
  if (!swapIn(files, name)) {
    document.setOwnError(saveErrorId, "xml file swap failed");
    return false;
  }
  return true;
}

bool safeLoad(xmlDocument& document, const std::string& name) {
  platform::fileSystem& files = platform::currentFileSystem();
  const std::string backup = name + ".bak";
  // A ".pending" seen at load is what a save that was killed left behind: the
  // file, or the ".bak" once the settings file was moved away, still holds
  // the last complete content, and the pending text is never read. Loads run
  // on the thread that saves, so no save of this process is under way; a
  // ".pending" that another process holds open is its save and stays.
  files.removeUnheld(name + ".pending");
  if (loadReported(document, name)) {
    files.remove(backup);
    return true;
  }
  if (loadReported(document, backup)) {
    files.remove(name);
    files.rename(backup, name);
    return true;
  }
  return false;
}
