#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/platform_sockets.h"
#include "platform/resolver_error.h"

namespace platform {
namespace {

thread_local int lastError = 0;

// Winsock numbering of the errno values that socket calls produce.
int winsockError(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default: return error;
  }
}

int fail() {
  lastError = winsockError(errno);
  return -1;
}

// Sockets whose non-blocking connect has not completed yet. Winsock reports
// the failure of such a connect in the exception set only; poll() reports it
// as an error on a writable socket, so the two cases must be told apart here.
class pendingConnects {
 public:
  void mark(int fd, bool pending) {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t index = static_cast<size_t>(fd);
    if (index >= flags_.size()) {
      if (!pending) return;
      flags_.resize(index + 1, 0);
    }
    flags_[index] = pending ? 1 : 0;
  }
  bool pending(int fd) {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t index = static_cast<size_t>(fd);
    return index < flags_.size() && flags_[index] != 0;
  }

 private:
  std::mutex mutex_;
  std::vector<unsigned char> flags_;
};

pendingConnects& connecting() {
  static pendingConnects table;
  return table;
}

int descriptor(SOCKET socket) { return static_cast<int>(socket); }

}  // namespace

int resolverError(int code) {
  switch (code) {
    case EAI_AGAIN: return 11002;     // WSATRY_AGAIN
    case EAI_FAIL: return 11003;      // WSANO_RECOVERY
    case EAI_FAMILY: return 10047;    // WSAEAFNOSUPPORT
    case EAI_MEMORY: return 8;        // WSA_NOT_ENOUGH_MEMORY
    case EAI_NONAME: return 11001;    // WSAHOST_NOT_FOUND
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;    // WSANO_DATA
#endif
    case EAI_SERVICE: return 10109;   // WSATYPE_NOT_FOUND
    case EAI_SOCKTYPE: return 10044;  // WSAESOCKTNOSUPPORT
    case EAI_SYSTEM: return winsockError(errno);
    default: return 11003;
  }
}

bool setContains(const socketSet& set, SOCKET socket) {
  if (socket < socketSetIndexed) {
    uint32_t at = set.position[socket];
    return at < set.count && set.sockets[at] == socket;
  }
  for (uint32_t i = 0; i < set.count; ++i) {
    if (set.sockets[i] == socket) return true;
  }
  return false;
}

namespace {

// Appends a socket known to be absent; the caller has checked the room.
void setAppend(socketSet& set, SOCKET socket) {
  if (socket < socketSetIndexed) set.position[socket] = static_cast<uint16_t>(set.count);
  set.sockets[set.count++] = socket;
}

}  // namespace

bool setAdd(socketSet& set, SOCKET socket) {
  if (setContains(set, socket)) return true;
  if (set.count >= socketSetSize) return false;
  setAppend(set, socket);
  return true;
}

namespace {

// One poll entry per distinct socket of the three sets; the events an entry
// asks for record which sets the socket was in. `entryOf` finds a
// descriptor's entry: a slot counts only when it points at an entry of that
// descriptor, so it is never cleared between calls.
void gatherEntries(std::vector<pollfd>& entries, std::vector<uint32_t>& entryOf, socketSet* set, short events) {
  if (set == nullptr) return;
  for (uint32_t i = 0; i < set->count; ++i) {
    int fd = descriptor(set->sockets[i]);
    size_t index = static_cast<size_t>(fd);
    if (fd >= 0 && index >= entryOf.size()) entryOf.resize(index + 1, 0);
    if (fd >= 0) {
      uint32_t at = entryOf[index];
      if (at < entries.size() && entries[at].fd == fd) {
        entries[at].events |= events;
        continue;
      }
      entryOf[index] = static_cast<uint32_t>(entries.size());
    }
    entries.push_back(pollfd{fd, events, 0});
  }
}

// Waits in poll; the number of entries with events, or -1 (the error kept).
int pollEntries(std::vector<pollfd>& entries, long seconds, long microseconds) {
  long long timeoutMs = static_cast<long long>(seconds) * 1000 + microseconds / 1000;
  if (timeoutMs < 0) timeoutMs = 0;
  int result = ::poll(entries.data(), entries.size(), static_cast<int>(timeoutMs));
  if (result < 0) {
    if (errno == EINTR) {
      // An interrupted wait counts as nothing ready.
      result = 0;
      for (pollfd& entry : entries) entry.revents = 0;
    } else {
      return fail();
    }
  }
  return result;
}

// Winsock's select fails as a whole when a set holds something that is not
// an open socket.
bool holdsNonSocket(const std::vector<pollfd>& entries) {
  for (const pollfd& entry : entries) {
    if (entry.revents & POLLNVAL) return true;
  }
  return false;
}

// Empties the sets and puts back each socket that is ready for what its set
// asked; a pending connect shows only its completion (write set) or its
// failure (exception set). Returns the number of sockets put back.
int scatterEntries(const std::vector<pollfd>& entries, socketSet* readSet, socketSet* writeSet,
                   socketSet* exceptSet) {
  socketSet* sets[3] = {readSet, writeSet, exceptSet};
  for (socketSet* set : sets) {
    if (set != nullptr) setZero(*set);
  }
  int ready = 0;
  for (const pollfd& entry : entries) {
    if (entry.revents == 0) continue;
    SOCKET socket = static_cast<SOCKET>(entry.fd);
    bool failed = (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    bool inRead = (entry.events & POLLIN) != 0;
    bool inWrite = (entry.events & POLLOUT) != 0;
    bool inExcept = (entry.events & POLLPRI) != 0;
    bool readable = false, writable = false, exceptional = false;
    if (connecting().pending(entry.fd)) {
      if (failed) {
        exceptional = inExcept;
        connecting().mark(entry.fd, false);
      } else if (entry.revents & POLLOUT) {
        writable = inWrite;
        connecting().mark(entry.fd, false);
      }
    } else {
      readable = inRead && (entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      writable = inWrite && (entry.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
      exceptional = inExcept && (entry.revents & POLLPRI) != 0;
    }
    if (readable) setAppend(*sets[0], socket), ++ready;
    if (writable) setAppend(*sets[1], socket), ++ready;
    if (exceptional) setAppend(*sets[2], socket), ++ready;
  }
  return ready;
}

}  // namespace

int selectSockets(int /*highest*/, socketSet* readSet, socketSet* writeSet, socketSet* exceptSet,
                  long seconds, long microseconds) {
  thread_local std::vector<pollfd> entries;
  thread_local std::vector<uint32_t> entryOf;
  entries.clear();
  gatherEntries(entries, entryOf, readSet, POLLIN);
  gatherEntries(entries, entryOf, writeSet, POLLOUT);
  gatherEntries(entries, entryOf, exceptSet, POLLPRI);
  if (pollEntries(entries, seconds, microseconds) < 0) return -1;
  if (holdsNonSocket(entries)) {
    lastError = 10038;  // WSAENOTSOCK
    return -1;
  }
  return scatterEntries(entries, readSet, writeSet, exceptSet);
}

int lastSocketError() { return lastError; }

void setLastSocketError(int winsockCode) { lastError = winsockCode; }

SOCKET createSocket(int family, int type, int protocol) {
  int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    fail();
    return INVALID_SOCKET;
  }
  connecting().mark(fd, false);
  return static_cast<SOCKET>(fd);
}

int closeSocket(SOCKET socket) {
  int fd = descriptor(socket);
  connecting().mark(fd, false);
  return ::close(fd) == 0 ? 0 : fail();
}

int setReceiveBuffer(SOCKET socket, int bytes) {
  return ::setsockopt(descriptor(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : fail();
}

int getReceiveBuffer(SOCKET socket, int& bytes) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(descriptor(socket), SOL_SOCKET, SO_RCVBUF, &value, &length) != 0) return fail();
  // The kernel doubles the requested size for its own bookkeeping and reports
  // the doubled value; the space granted to data is the half of it.
  bytes = value / 2;
  return 0;
}

int setNonBlocking(SOCKET socket, bool enabled) {
  int value = enabled ? 1 : 0;
  return ::ioctl(descriptor(socket), FIONBIO, &value) == 0 ? 0 : fail();
}

int connectSocket(SOCKET socket, const resolvedAddress& address) {
  int fd = descriptor(socket);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.address), address.addressLength) == 0) {
    return 0;
  }
  int error = errno;
  if (error == EINPROGRESS) connecting().mark(fd, true);
  errno = error;
  return fail();
}

int pendingSocketError(SOCKET socket, int& error) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(descriptor(socket), SOL_SOCKET, SO_ERROR, &value, &length) != 0) return fail();
  error = winsockError(value);
  return 0;
}

int sendSocket(SOCKET socket, const void* data, size_t size) {
  ssize_t sent;
  do {
    sent = ::send(descriptor(socket), data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? fail() : static_cast<int>(sent);
}

int recvSocket(SOCKET socket, void* data, size_t size) {
  ssize_t got;
  do {
    got = ::recv(descriptor(socket), data, size, 0);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? fail() : static_cast<int>(got);
}

}  // namespace platform
