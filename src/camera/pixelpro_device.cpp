#include "camera/pixelpro_device.h"

#include <cstring>

#include <tinyxml.h>

pixelproDevice::pixelproDevice(uint32_t number)
    : number(number), ioBuffer(new char[ioBufferSize]()), media(number) {}

pixelproDevice::~pixelproDevice() { closeControl(); }

void pixelproDevice::closeControl() {
  if (controlSocket != platform::INVALID_SOCKET) {
    platform::closeSocket(controlSocket);
    controlSocket = platform::INVALID_SOCKET;
  }
  awaitingReply = false;
  if (ioCount != 0) {
    std::memset(ioBuffer.get(), 0, ioCount);
    ioCount = 0;
  }
}

int32_t pixelproDevice::prepareSelect(platform::socketSet*, platform::socketSet*, platform::socketSet*) {
  return -1;
}

bool pixelproDevice::serviceSockets(platform::socketSet*, platform::socketSet*, platform::socketSet*) {
  return false;
}

void pixelproDevice::onTime(int64_t, uint16_t) {}

void pixelproDevice::writeDevice(TiXmlElement& devices) {
  TiXmlElement device("Device");
  device.SetAttribute("Number", std::to_string(number));
  device.SetAttribute("Enabled", enabled ? 1 : 0);
  device.SetAttribute("ipAddress", host);
  device.SetAttribute("username", username);
  device.SetAttribute("password", password);
  device.SetAttribute("Port", static_cast<int>(port));
  device.SetAttribute("Name", model);
  device.SetAttribute("Serial", serial);
  device.SetAttribute("Firmware", firmware);
  devices.InsertEndChild(device);
}

bool pixelproDevice::configure(const TiXmlElement& element, bool) {
  bool changed = false;
  int value = 0;
  if (element.QueryIntAttribute("Enabled", &value) == TIXML_SUCCESS) {
    enabled = value != 0;
    changed = true;
  }
  if (const char* text = element.Attribute("ipAddress")) {
    host = text;
    changed = true;
  }
  if (element.QueryIntAttribute("Port", &value) == TIXML_SUCCESS) {
    port = static_cast<uint16_t>(value);
    changed = true;
  }
  if (const char* text = element.Attribute("username")) {
    username = text;
    changed = true;
  }
  if (const char* text = element.Attribute("password")) {
    password = text;
    changed = true;
  }
  return changed;
}

void pixelproDevice::handleCommand(const TiXmlElement&) {}
void pixelproDevice::queueRequest(const std::string&) {}
std::string pixelproDevice::basicCredentials() const { return ""; }
void pixelproDevice::queueSetupChanges(const setupMap&) {}
bool pixelproDevice::handleReply() { return requestQueue.empty(); }
void pixelproDevice::restartControl() {}
bool pixelproDevice::isSteppedRateModel() const { return false; }
