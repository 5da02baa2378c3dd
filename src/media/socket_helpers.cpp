/*
 * Opens a camera connection: resolves an IPv4 address, creates a socket, asks for a 128 KiB
 * receive buffer, makes it non-blocking and, for TCP, starts the connect. Buffer and non-blocking
 * failures are only logged, so the socket is still returned. socketError later tells how a started
 * connect ended.
 */
#include "media/socket_helpers.h"

#include <cstdio>

#include "delivery/host_channel.h"

platform::SOCKET openSocket(const char* host, uint16_t port, bool stream, platform::resolvedAddress* address,
                            const char* name) {
  const char* const logName = name != nullptr ? name : host;
  constexpr int receiveBuffer = 0x20000;
  // Five digits of the largest port, 65535, plus the terminator.
  char service[6];
  std::snprintf(service, sizeof service, "%hu", port);
  platform::resolvedAddress resolved{};
  int code = platform::resolveIPv4(host, service, stream, resolved);
  if (code != 0) {
    sendLog(logError, "%s getaddrinfo() error %d", logName, code);
    return platform::INVALID_SOCKET;
  }
  platform::SOCKET socket = platform::createSocket(resolved.family, resolved.type, resolved.protocol);
  if (socket == platform::INVALID_SOCKET) {
    sendLog(logError, "%s create socket error %d", logName, platform::lastSocketError());
    return platform::INVALID_SOCKET;
  }
  if (platform::setReceiveBuffer(socket, receiveBuffer) != 0) {
    sendLog(logError, "%s set receive buffer %d error %d", logName, receiveBuffer, platform::lastSocketError());
  } else {
    int granted = 0;
    if (platform::getReceiveBuffer(socket, granted) != 0) {
      sendLog(logError, "%s get receive buffer error %d", logName, platform::lastSocketError());
    } else if (granted != receiveBuffer) {
      sendLog(logTrouble, "%s actual receive buffer size %d", logName, granted);
    }
  }
  if (platform::setNonBlocking(socket, true) != 0) {
    sendLog(logError, "%s enable non-blocking sockets error %d", logName, platform::lastSocketError());
  }
  // Copied before connecting, so the caller also gets it when the connect fails.
  if (address != nullptr) *address = resolved;
  if (!stream) return socket;
  if (platform::connectSocket(socket, resolved) != 0) {
    int error = platform::lastSocketError();
    // Either code means the connect is underway; completion shows later in select's write set.
    if (error != platform::WSAEWOULDBLOCK && error != platform::WSAEINPROGRESS) {
      sendLog(logError, "%s connect socket error %d", logName, error);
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
