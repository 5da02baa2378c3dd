#include "hostdoc/settings_file.h"

#include <map>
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

// The settings files that the last load of their name found there but could
// not read, each with the file that the next save keeps aside as name +
// ".unreadable" (the file itself, or its ".bak" when the file was missing).
// Loads and saves run on one thread at a time (Open, then the processing
// loop), as the rest of the settings file does.
std::map<std::string, std::string>& unreadableFiles() {
  static std::map<std::string, std::string> files;
  return files;
}

// "create error 13", "rename Varnholt.xml to Varnholt.xml.bak error 13": a
// step and the system's error number.
std::string stepFailure(const std::string& step, int error) { return step + " error " + std::to_string(error); }

// Writes the text into the held ".pending" and puts it on stable storage.
// Returns the failure text, empty on success.
std::string writePending(platform::fileSystem& files, platform::fileSystem::handle file, const std::string& text) {
  uint32_t size = static_cast<uint32_t>(text.size());
  uint32_t written = 0;
  int error = files.write(file, text.data(), size, written);
  if (error != 0) return stepFailure("write", error);
  // The write-through of the close step: the file stays open and held until
  // it is in place.
  error = files.flush(file);
  if (error != 0) return stepFailure("close", error);
  if (written != size) {
    return "only wrote " + std::to_string(written) + " of " + std::to_string(size) + " bytes";
  }
  return {};
}

// Moves the held ".pending" into place. Returns what failed (empty on
// success); the old file is then back under its name and the ".pending" is
// gone.
std::string swapIn(platform::fileSystem& files, platform::fileSystem::handle file, const std::string& name) {
  const std::string pending = name + ".pending";
  const std::string backup = name + ".bak";
  std::string failure;
  bool moved = false;
  int error = files.remove(backup);
  if (error != 0 && !files.isMissing(error)) {
    failure = stepFailure("delete " + backup, error);
  } else {
    error = files.rename(name, backup);
    if (error != 0 && !files.isMissing(error)) {
      failure = stepFailure("rename " + name + " to " + backup, error);
    } else {
      moved = true;
      error = files.renameHeld(file, pending, name);
      if (error != 0) failure = stepFailure("rename " + pending + " to " + name, error);
    }
  }
  if (failure.empty()) {
    files.remove(backup);
    return failure;
  }
  files.removeHeld(file, pending);
  if (moved) files.rename(backup, name);
  return failure;
}

// The swap of a save that replaces an unreadable file: the file (or its
// unreadable ".bak") is first renamed to name + ".unreadable", replacing an
// older one, and nothing else of it is touched. Where the file itself was
// unreadable, the ".bak" (the content just loaded, now also in ".pending")
// goes only once the new file is in place, so that every moment leaves a
// readable copy. Returns what failed (empty on success); every file is then
// where it was and the ".pending" is gone. `keptAside` tells whether the
// unreadable file was still there to be kept.
std::string swapInKeepingAside(platform::fileSystem& files, platform::fileSystem::handle file,
                               const std::string& name, const std::string& unreadable, bool& keptAside) {
  const std::string pending = name + ".pending";
  const std::string aside = name + ".unreadable";
  std::string failure;
  int error = files.remove(aside);
  if (error != 0 && !files.isMissing(error)) {
    failure = stepFailure("delete " + aside, error);
  } else {
    error = files.rename(unreadable, aside);
    if (error != 0 && !files.isMissing(error)) failure = stepFailure("rename " + unreadable + " to " + aside, error);
  }
  if (!failure.empty()) {
    files.removeHeld(file, pending);
    return failure;
  }
  keptAside = error == 0;
  if (unreadable != name) {
    failure = swapIn(files, file, name);
    if (!failure.empty() && keptAside) files.rename(aside, unreadable);
    return failure;
  }  // the ".bak" is out of the way; the usual swap follows
  error = files.renameHeld(file, pending, name);
  if (error != 0) {
    files.removeHeld(file, pending);
    if (keptAside) files.rename(aside, name);
    return stepFailure("rename " + pending + " to " + name, error);
  }
  files.remove(name + ".bak");
  return failure;
}

// A failed save: the document's error as the caller reads it, and one line
// with the step and the system's error.
bool saveFailed(xmlDocument& document, const std::string& name, const std::string& failure,
                const std::string& detail) {
  document.setOwnError(saveErrorId, failure);
  sendLog(logError, "settings file %s could not be saved: %s", name.c_str(), detail.c_str());
  return false;
}

// loadFile, with a line that says why a file that is there cannot be used: a
// missing file is the normal first start and says nothing. `unreadable` is
// set when the file is there but cannot be opened or read (then nothing of
// it is known, not even whether it parses). Neither is reported as trouble
// (the plug-in goes on with the backup or its defaults, and an unreadable
// file is kept), so the lines are traces.
bool loadReported(xmlDocument& document, const std::string& name, bool& unreadable) {
  int readError = 0;
  unreadable = false;
  if (document.loadFile(name, &readError)) return true;
  if (readError != 0) {
    if (!platform::currentFileSystem().isMissing(readError)) {
      unreadable = true;
      sendLog(logTrace, "settings file %s could not be opened: error %d", name.c_str(), readError);
    }
  } else {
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
  const std::string text = document.printIndented();
  platform::fileSystem::handle file = platform::fileSystem::invalidHandle;
  int error = files.createExclusive(pending, file);
  if (error != 0) {
    // A ".pending" that could not be created may be another writer's, which
    // holds it: it stays.
    const std::string failure = stepFailure("create", error);
    return saveFailed(document, name, failure, failure);
  }
  // From here to the close the ".pending" is held: no other writer empties
  // it and no load deletes it, also while it is renamed into place.
  const std::string failure = writePending(files, file, text);
  if (!failure.empty()) {
    files.removeHeld(file, pending);
    files.close(file);
    return saveFailed(document, name, failure, failure);
  }
  auto unreadable = unreadableFiles().find(name);
  const bool keepAside = unreadable != unreadableFiles().end();
  bool keptAside = false;
  const std::string swapFailure = keepAside ? swapInKeepingAside(files, file, name, unreadable->second, keptAside)
                                            : swapIn(files, file, name);
  files.close(file);
  if (!swapFailure.empty()) return saveFailed(document, name, "xml file swap failed", swapFailure);
  if (keepAside) {
    if (keptAside) {
      sendLog(logTrouble, "settings file %s could not be read and was kept as %s", unreadable->second.c_str(),
              (name + ".unreadable").c_str());
    }
    unreadableFiles().erase(unreadable);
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
  // ".pending" that another process holds is its save and stays.
  files.removeUnheld(name + ".pending");
  unreadableFiles().erase(name);
  bool fileUnreadable = false;
  if (loadReported(document, name, fileUnreadable)) {
    files.remove(backup);
    return true;
  }
  bool backupUnreadable = false;
  const bool backupLoaded = loadReported(document, backup, backupUnreadable);
  // What cannot be read is not deleted: the next save keeps it aside.
  if (fileUnreadable) {
    unreadableFiles()[name] = name;
  } else if (backupUnreadable) {
    unreadableFiles()[name] = backup;
  }
  if (!backupLoaded) return false;
  // The backup becomes the file, unless the file is there and unreadable:
  // then both stay until the next save has kept the file aside.
  if (!fileUnreadable) {
    files.remove(name);
    files.rename(backup, name);
  }
  return true;
}
