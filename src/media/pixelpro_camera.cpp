#include "media/pixelpro_camera.h"

#include <tinyxml.h>

pixelproCamera::pixelproCamera(uint32_t deviceNumber)
    : deviceNumber(deviceNumber), transferBuffer(new uint8_t[transferBufferSize]()) {}

pixelproCamera::~pixelproCamera() { resetStream(false); }

bool pixelproCamera::connectStream(const std::string&, uint32_t now) {
  lastConnectAttempt = now;
  lastActivity = now;
  return false;
}

int32_t pixelproCamera::fillStreamSockets(platform::socketSet*, platform::socketSet*, platform::socketSet*) {
  return -1;
}

void pixelproCamera::serviceStream(platform::socketSet*, platform::socketSet*, platform::socketSet*,
                                   const std::string&, const std::string&) {}

void pixelproCamera::resetStream(bool) {
  if (socket != platform::INVALID_SOCKET) {
    platform::closeSocket(socket);
    socket = platform::INVALID_SOCKET;
  }
}

void pixelproCamera::updateRecordTriggers(const TiXmlElement&) {}
void pixelproCamera::sendPass() {}
void pixelproCamera::receivePass() {}
