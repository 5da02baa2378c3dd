// POSIX side of the test programs' own system calls (see loopback.h,
// shared_library.h, temp_dir.h).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "testhost/loopback.h"
#include "testhost/shared_library.h"
#include "testhost/temp_dir.h"

namespace testhost {
namespace {

// The rawSocket value is the descriptor number itself, so converting in either direction is a
// plain cast.
int fd(rawSocket socket) { return static_cast<int>(socket); }
// Socket calls report failure as -1. Any negative value becomes noSocket, so callers only ever
// compare against noSocket.
rawSocket handle(int fd) { return fd < 0 ? noSocket : static_cast<rawSocket>(fd); }

sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Returns -1 on a poll error, 0 on timeout and 1 when ready. revents is not inspected, so an error
// or hang-up on the socket also counts as ready. A negative timeoutMs waits without limit, as poll
// does.
int waitFor(rawSocket socket, short events, int timeoutMs) {
  pollfd entry{fd(socket), events, 0};
  int ready = ::poll(&entry, 1, timeoutMs);
  return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

}  // namespace

// SO_RCVBUF is set on the listener before listen. A receiveBuffer of 0 or less keeps the system
// default. The listen backlog is 16.
rawSocket listenLoopback(uint16_t& port, int receiveBuffer) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return noSocket;
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (receiveBuffer > 0) ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  // Any failing step closes the descriptor, so a failure holds nothing open and leaves `port`
  // unchanged.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return noSocket;
  }
  port = ntohs(address.sin_port);
  return handle(listener);
}

// The socket is bound but never listens. Its port stays reserved, and a connect to it is refused.
rawSocket bindLoopback(uint16_t& port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return noSocket;
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socket);
    return noSocket;
  }
  port = ntohs(address.sin_port);
  return handle(socket);
}

rawSocket acceptConnection(rawSocket listener) {
  // accept4 sets close-on-exec in the same call, as SOCK_CLOEXEC does for the other sockets. The
  // peer's address is not kept.
  return handle(::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC));
}

rawSocket connectLoopback(uint16_t port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return noSocket;
  sockaddr_in address = loopbackAddress(port);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return noSocket;
  }
  return handle(socket);
}

// Uses a throwaway listener: the connect completes on loopback into the backlog, then accept takes
// it. If the listener cannot be made, first and second are left untouched. If connect or accept
// fails, both end up noSocket and false is returned.
bool connectedPair(rawSocket& first, rawSocket& second) {
  uint16_t port = 0;
  rawSocket listener = listenLoopback(port);
  if (listener == noSocket) return false;
  first = connectLoopback(port);
  second = first == noSocket ? noSocket : acceptConnection(listener);
  closeRaw(listener);
  if (second == noSocket && first != noSocket) {
    closeRaw(first);
    first = noSocket;
  }
  return second != noSocket;
}

int waitReadable(rawSocket socket, int timeoutMs) { return waitFor(socket, POLLIN, timeoutMs); }
int waitWritable(rawSocket socket, int timeoutMs) { return waitFor(socket, POLLOUT, timeoutMs); }

// MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE. Returns the
// bytes sent, or -1.
long sendBytes(rawSocket socket, const void* data, size_t size) {
  return static_cast<long>(::send(fd(socket), data, size, MSG_NOSIGNAL));
}

// Returns 0 when the peer closed in order, and -1 on an error, including EAGAIN on a non-blocking
// socket with nothing queued.
long receiveBytes(rawSocket socket, void* data, size_t size) {
  return static_cast<long>(::recv(fd(socket), data, size, 0));
}

void closeRaw(rawSocket socket) { ::close(fd(socket)); }

void resetRaw(rawSocket socket) {
  // Linger on with a zero timeout makes close discard unsent data and send a TCP RST instead of a
  // FIN.
  linger off{1, 0};
  ::setsockopt(fd(socket), SOL_SOCKET, SO_LINGER, &off, sizeof off);
  ::close(fd(socket));
}

bool resetReachesThePeer() { return true; }

bool setNonBlockingRaw(rawSocket socket) {
  int flags = ::fcntl(fd(socket), F_GETFL);
  // Adds O_NONBLOCK to the existing flags rather than replacing them. Returns false if either
  // fcntl fails.
  return flags >= 0 && ::fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

bool setSendBuffer(rawSocket socket, int bytes) {
  return ::setsockopt(fd(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

void* openLibrary(const std::string& path, std::string& reason) {
  // RTLD_NOW resolves every symbol during dlopen, so an unresolved import fails here rather than
  // at its first call. RTLD_LOCAL keeps the library's symbols out of the global namespace.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // `reason` is written only on failure.
  if (library == nullptr) reason = ::dlerror();
  return library;
}

void* librarySymbol(void* library, const char* name) { return ::dlsym(library, name); }

// The handle is unused: nm reads the file. The name follows a line's last space, with the
// one-letter type just before it. For example, "0000000000001130 T Load" gives type 'T' and name
// "Load". Only the T, D, B, W, V, R and u kinds are kept.
bool exportedNames(const std::string& path, void*, std::set<std::string>& names) {
  std::string command = "nm -D --defined-only " + path + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    size_t space = text.rfind(' ');
    if (space == std::string::npos) continue;
    std::string name = text.substr(space + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    char type = space >= 1 ? text[space - 1] : '?';
    if (type == 'T' || type == 'D' || type == 'B' || type == 'W' || type == 'V' || type == 'R' || type == 'u') {
      names.insert(name);
    }
  }
  int status = ::pclose(pipe);
  // Returns false only when nm exited with a failure status and printed no names, as when the
  // shell cannot find nm. A failure status that comes with some names still counts as read.
  return !(status != 0 && names.empty());
}

// Root bypasses directory write permission.
bool directoryPermissionsApply() { return ::geteuid() != 0; }

}  // namespace testhost
