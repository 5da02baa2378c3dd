#include "media/socket_helpers.h"

#include <cstdio>

#include "delivery/host_channel.h"

platform::SOCKET openSocket(const char* host, uint16_t port, bool stream, platform::resolvedAddress* address) {
  constexpr int receiveBuffer = 0x20000;
  char service[6];
  std::snprintf(service, sizeof service, "%hu", port);
  platform::resolvedAddress resolved{};
  int code = platform::resolveIPv4(host, service, stream, resolved);
  if (code != 0) {
    sendLog(logError, "%s getaddrinfo() error %d", host, code);
    return platform::INVALID_SOCKET;
  }
  platform::SOCKET socket = platform::createSocket(resolved.family, resolved.type, resolved.protocol);
  if (socket == platform::INVALID_SOCKET) {
    sendLog(logError, "%s create socket error %d", host, platform::lastSocketError());
    return platform::INVALID_SOCKET;
  }
  if (platform::setReceiveBuffer(socket, receiveBuffer) != 0) {
    sendLog(logError, "%s set receive buffer %d error %d", host, receiveBuffer, platform::lastSocketError());
  } else {
    int granted = 0;
    if (platform::getReceiveBuffer(socket, granted) != 0) {
      sendLog(logError, "%s get receive buffer error %d", host, platform::lastSocketError());
    } else if (granted != receiveBuffer) {
      sendLog(logTrouble, "%s actual receive buffer size %d", host, granted);
    }
  }
  if (platform::setNonBlocking(socket, true) != 0) {
    sendLog(logError, "%s enable non-blocking sockets error %d", host, platform::lastSocketError());
  }
  if (address != nullptr) *address = resolved;
  if (!stream) return socket;
  if (platform::connectSocket(socket, resolved) != 0) {
    int error = platform::lastSocketError();
    if (error != platform::WSAEWOULDBLOCK && error != platform::WSAEINPROGRESS) {
      sendLog(logError, "%s connect socket error %d", host, error);
      platform::closeSocket(socket);
      return platform::INVALID_SOCKET;
    }
  }
  return socket;
}

int socketError(platform::SOCKET socket) {
  int error = 0;
  if (platform::pendingSocketError(socket, error) != 0) return -1;
  return error;
}
