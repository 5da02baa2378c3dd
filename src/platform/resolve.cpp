// IPv4 name resolution, the same call on every system; only the numbering of
// the resolver's errors differs (resolverError, in each system's sockets.cpp).
// The platform's names first: on Windows the system headers then define
// macros of the same names (INVALID_SOCKET, WSAEWOULDBLOCK, ...).
#include "platform/platform_sockets.h"
#include "platform/resolver_error.h"

#ifdef _WIN32
// As in win32/sockets.cpp: one size of fd_set across the library.
#define FD_SETSIZE 1024
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace platform {

int resolveIPv4(const char* host, const char* service, bool stream, resolvedAddress& result) {
  addrinfo hints{};
  hints.ai_flags = 0;
  hints.ai_family = AF_INET;
  hints.ai_socktype = stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = stream ? IPPROTO_TCP : IPPROTO_UDP;
  addrinfo* found = nullptr;
  int code = ::getaddrinfo(host, service, &hints, &found);
  if (code != 0 || found == nullptr) {
    if (found != nullptr) ::freeaddrinfo(found);
    const int error = code != 0 ? resolverError(code) : 11001;  // WSAHOST_NOT_FOUND
    setLastSocketError(error);
    return error;
  }
  result.family = found->ai_family;
  result.type = found->ai_socktype;
  result.protocol = found->ai_protocol;
  size_t length = found->ai_addrlen;
  if (length > sizeof result.address) length = sizeof result.address;
  result.addressLength = static_cast<uint32_t>(length);
  std::memcpy(result.address, found->ai_addr, length);
  ::freeaddrinfo(found);
  return 0;
}

}  // namespace platform
