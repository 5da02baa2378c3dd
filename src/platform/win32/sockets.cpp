// Windows Sockets 2 behind the platform's socket interface. The interface was
// modelled on Winsock, so most calls pass straight through: error numbers are
// native, and select reports a failed non-blocking connect in the exception
// set by itself. The plug-in never initialises Winsock; its host has.
#include "platform/platform_sockets.h"
#include "platform/resolver_error.h"

// Winsock's select takes sets of FD_SETSIZE sockets; the plug-in's sets hold 1024.
#define FD_SETSIZE 1024
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstring>

namespace platform {
namespace {

static_assert(sizeof(SOCKET) == sizeof(::SOCKET), "socket handles are Winsock's");
static_assert(~static_cast<SOCKET>(0) == static_cast<SOCKET>(INVALID_SOCKET),
              "the invalid handle is Winsock's");
static_assert(FD_SETSIZE == socketSetSize, "select sets hold as many sockets as the plug-in's");

::SOCKET native(SOCKET socket) { return static_cast<::SOCKET>(socket); }

// Winsock takes lengths as int.
int clampedLength(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

fd_set* toNative(const socketSet* set, fd_set& native) {
  if (set == nullptr) return nullptr;
  native.fd_count = set->count;
  for (uint32_t i = 0; i < set->count; ++i) native.fd_array[i] = static_cast<::SOCKET>(set->sockets[i]);
  return &native;
}

void fromNative(const fd_set& native, socketSet* set) {
  if (set == nullptr) return;
  set->count = native.fd_count;
  for (u_int i = 0; i < native.fd_count; ++i) set->sockets[i] = static_cast<SOCKET>(native.fd_array[i]);
}

}  // namespace

bool setContains(const socketSet& set, SOCKET socket) {
  for (uint32_t i = 0; i < set.count; ++i) {
    if (set.sockets[i] == socket) return true;
  }
  return false;
}

bool setAdd(socketSet& set, SOCKET socket) {
  if (setContains(set, socket)) return true;
  if (set.count >= socketSetSize) return false;
  set.sockets[set.count++] = socket;
  return true;
}

int selectSockets(int highest, socketSet* readSet, socketSet* writeSet, socketSet* exceptSet, long seconds,
                  long microseconds) {
  // The sets are large (8 KiB each): keep them off the caller's stack.
  thread_local fd_set reads, writes, exceptions;
  timeval timeout{seconds, microseconds};
  int result = ::select(highest, toNative(readSet, reads), toNative(writeSet, writes), toNative(exceptSet, exceptions),
                        &timeout);
  if (result == SOCKET_ERROR) return -1;
  fromNative(reads, readSet);
  fromNative(writes, writeSet);
  fromNative(exceptions, exceptSet);
  return result;
}

int lastSocketError() { return ::WSAGetLastError(); }

void setLastSocketError(int winsockCode) { ::WSASetLastError(winsockCode); }

// getaddrinfo returns Winsock error numbers itself.
int resolverError(int code) { return code; }

SOCKET createSocket(int family, int type, int protocol) {
  return static_cast<SOCKET>(::socket(family, type, protocol));
}

int closeSocket(SOCKET socket) { return ::closesocket(native(socket)) == 0 ? 0 : -1; }

int setReceiveBuffer(SOCKET socket, int bytes) {
  return ::setsockopt(native(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                      sizeof bytes) == 0
             ? 0
             : -1;
}

int getReceiveBuffer(SOCKET socket, int& bytes) {
  int value = 0;
  int length = sizeof value;
  if (::getsockopt(native(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&value), &length) != 0) return -1;
  bytes = value;
  return 0;
}

int setNonBlocking(SOCKET socket, bool enabled) {
  u_long value = enabled ? 1 : 0;
  return ::ioctlsocket(native(socket), FIONBIO, &value) == 0 ? 0 : -1;
}

int connectSocket(SOCKET socket, const resolvedAddress& address) {
  return ::connect(native(socket), reinterpret_cast<const sockaddr*>(address.address),
                   static_cast<int>(address.addressLength)) == 0
             ? 0
             : -1;
}

int pendingSocketError(SOCKET socket, int& error) {
  int value = 0;
  int length = sizeof value;
  if (::getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &length) != 0) return -1;
  error = value;
  return 0;
}

int sendSocket(SOCKET socket, const void* data, size_t size) {
  int sent = ::send(native(socket), static_cast<const char*>(data), clampedLength(size), 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

int recvSocket(SOCKET socket, void* data, size_t size) {
  int got = ::recv(native(socket), static_cast<char*>(data), clampedLength(size), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

}  // namespace platform
