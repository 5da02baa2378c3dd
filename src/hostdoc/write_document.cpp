/*
 * Builds the module document that announces name, type word and version, and routes a command
 * document's Device elements to the devices they number. handleWriteDocument drops a failed parse,
 * then walks PTZ, the root's Devices and WebServices, in that order; elements naming an empty slot
 * are ignored.
 */
#include "hostdoc/write_document.h"

#include "delivery/host_channel.h"
#include "hostdoc/document_filters.h"
#include "hostdoc/ip_device.h"
#include "hostdoc/device_table.h"
#include "hostdoc/plugin_instance.h"
#include "support/xml_document.h"

namespace {

// The existing device that a Device element names, or null.
ipDevice* addressedDevice(const deviceTable& manager, const TiXmlElement& element) {
  // deviceNumberOf yields 0 for a missing or out-of-range Number, and deviceAt(0) yields null, so
  // such elements reach no device.
  return manager.deviceAt(deviceNumberOf(element));
}

void commandDevices(const deviceTable& manager, const TiXmlElement& parent) {
  for (const TiXmlElement* devices = parent.FirstChildElement("Devices"); devices != nullptr;
       devices = devices->NextSiblingElement("Devices")) {
    // A Devices element carrying another plug-in's type word is skipped with every Device inside
    // it.
    if (!hasOwnId(*devices)) continue;
    for (const TiXmlElement* device = devices->FirstChildElement("Device"); device != nullptr;
         device = device->NextSiblingElement("Device")) {
      if (ipDevice* target = addressedDevice(manager, *device)) target->handleCommand(*device);
    }
  }
}

}  // namespace

void sendModuleDocument() {
  ipPluginInstance& descriptor = instance();
  TiXmlElement module("Module");
  module.SetAttribute("Name", descriptor.moduleName().c_str());
  module.SetAttribute("ID", static_cast<int>(descriptor.typeWord()));
  module.SetAttribute("Version", descriptor.moduleVersion().c_str());
  TiXmlElement modules("Modules");
  modules.InsertEndChild(module);
  TiXmlElement root("Halden");
  root.SetAttribute("Delta", 0);
  root.InsertEndChild(modules);
  xmlDocument document;
  document.InsertEndChild(TiXmlDeclaration("", "", ""));
  document.InsertEndChild(root);
  sendDocument(document, recordSettingsDocument);
}

void handleWriteDocument(deviceTable& manager, const xmlDocument& document) {
  if (document.failed()) {
    sendLog(logError, "write xml document error %s", document.errorDescription());
    return;
  }
  const TiXmlElement* root = document.FirstChildElement("Halden");
  if (root == nullptr) return;
  // PTZ elements are looked at only when ptzFormat is nonzero; one with its own ID holds Devices
  // elements handled like the root's.
  if (instance().ptzFormat() != 0) {
    for (const TiXmlElement* ptz = root->FirstChildElement("PTZ"); ptz != nullptr;
         ptz = ptz->NextSiblingElement("PTZ")) {
      if (hasOwnId(*ptz)) commandDevices(manager, *ptz);
    }
  }
  commandDevices(manager, *root);
  // Unlike Devices and PTZ, WebServices elements are not filtered by ID; only the Device number
  // selects the target.
  for (const TiXmlElement* services = root->FirstChildElement("WebServices"); services != nullptr;
       services = services->NextSiblingElement("WebServices")) {
    for (const TiXmlElement* device = services->FirstChildElement("Device"); device != nullptr;
         device = device->NextSiblingElement("Device")) {
      if (ipDevice* target = addressedDevice(manager, *device)) target->handleWebServices(*device);
    }
  }
}
