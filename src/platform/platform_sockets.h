// Sockets with the semantics of Windows Sockets 2.
//
// Socket handles, socket sets of at most 1024 sockets, a select call and
// error numbers all behave as Winsock's do, so that the plug-in's socket code
// and its log lines are the same on every platform:
//  - a set is an array of at most 1024 sockets; a socket is added only when it
//    is absent and there is room;
//  - select leaves in each set only the ready sockets; a non-blocking connect
//    that failed is reported in the exception set and not in the write set,
//    one that completed in the write set;
//  - error numbers are Winsock's (10035 would block, 10036 in progress,
//    10054 reset, 10061 refused, ...);
//  - sending never raises a signal.
// On Windows every call is Winsock's own. On POSIX the sets are built on
// poll(), so descriptors of any value can be watched, and errno values are
// translated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using SOCKET = uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr uint32_t socketSetSize = 1024;

// Winsock error numbers used by the plug-in.
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAECONNREFUSED = 10061;

// Sockets numbered below this can be found in a set without a scan, through
// `position` (the POSIX implementation does; higher numbers are scanned).
constexpr uint32_t socketSetIndexed = 4096;

struct socketSet {
  uint32_t count;
  SOCKET sockets[socketSetSize];
  // Where an indexed socket was put in `sockets`. An entry counts only when
  // it points below `count` at that very socket, so emptying the set never
  // has to touch it; it starts zeroed so that no read is of indeterminate memory.
  uint16_t position[socketSetIndexed] = {};
};

inline void setZero(socketSet& set) { set.count = 0; }
bool setContains(const socketSet& set, SOCKET socket);
// Adds `socket` when it is absent and the set holds fewer than 1024 sockets.
// Returns true when the socket is in the set afterwards.
bool setAdd(socketSet& set, SOCKET socket);

// Waits until a socket of the sets is ready or the time-out passes. Any set
// may be null. Returns the number of ready sockets, 0 on time-out, -1 on
// failure (see lastSocketError). `highest` is the highest socket value plus one,
// as Berkeley select takes it; neither backend needs it.
int selectSockets(int highest, socketSet* readSet, socketSet* writeSet, socketSet* exceptSet,
                  long seconds, long microseconds);

// The Winsock number of the calling thread's last socket error.
int lastSocketError();

// One resolved IPv4 address.
struct resolvedAddress {
  int family;
  int type;
  int protocol;
  uint32_t addressLength;
  unsigned char address[128];
};

// getaddrinfo for IPv4 only; `stream` selects TCP, otherwise UDP. Returns 0
// and the first result, or the resolver's error in Winsock numbering.
int resolveIPv4(const char* host, const char* service, bool stream, resolvedAddress& result);

// Creates a socket; INVALID_SOCKET on failure.
SOCKET createSocket(int family, int type, int protocol);
// Closes a socket. Returns 0 or -1.
int closeSocket(SOCKET socket);
// SO_RCVBUF. Return 0 on success, -1 on failure.
int setReceiveBuffer(SOCKET socket, int bytes);
int getReceiveBuffer(SOCKET socket, int& bytes);
// FIONBIO. Returns 0 or -1.
int setNonBlocking(SOCKET socket, bool enabled);
// connect. Returns 0 or -1 (a non-blocking connect in progress is -1 with
// lastSocketError WSAEWOULDBLOCK or WSAEINPROGRESS).
int connectSocket(SOCKET socket, const resolvedAddress& address);
// The socket's pending error (SO_ERROR) in Winsock numbering into `error`.
// Returns 0 or -1.
int pendingSocketError(SOCKET socket, int& error);
// send and recv. Return the byte count or -1.
int sendSocket(SOCKET socket, const void* data, size_t size);
int recvSocket(SOCKET socket, void* data, size_t size);

}  // namespace platform
