// Plain TCP on 127.0.0.1 for tests that play a peer of the plug-in: a
// listener on an ephemeral port, blocking accept and connect, bounded waits,
// and the two ways a peer can end a connection (orderly close and reset).
// The handles are the platform layer's SOCKET, so a test can hand them to
// the plug-in's code directly. One implementation per platform
// (system_posix.cpp, system_win32.cpp); on Windows the test programs start
// Winsock before any test runs, as a host does before it loads the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform_sockets.h"

namespace testhost {

using rawSocket = platform::SOCKET;
constexpr rawSocket noSocket = platform::INVALID_SOCKET;

// A listening socket on 127.0.0.1 and an ephemeral port, written to `port`.
// `receiveBuffer` > 0 sets SO_RCVBUF first (accepted sockets inherit it).
rawSocket listenLoopback(uint16_t& port, int receiveBuffer = 0);
// Blocking accept; noSocket on failure.
rawSocket acceptConnection(rawSocket listener);
// Blocking connect to 127.0.0.1:`port`; noSocket on failure.
rawSocket connectLoopback(uint16_t port);
// Two connected TCP sockets over loopback. False when they cannot be made.
bool connectedPair(rawSocket& first, rawSocket& second);

// Waits at most `timeoutMs` for the socket to become readable (or writable).
// 1 when it is, 0 on time-out, -1 on failure.
int waitReadable(rawSocket socket, int timeoutMs);
int waitWritable(rawSocket socket, int timeoutMs);

// One send or recv call; the byte count or -1. Sending never raises a signal.
long sendBytes(rawSocket socket, const void* data, size_t size);
long receiveBytes(rawSocket socket, void* data, size_t size);

// Orderly close, and close with a reset (SO_LINGER with time 0).
void closeRaw(rawSocket socket);
void resetRaw(rawSocket socket);
// True when resetRaw really resets the connection. Wine (which runs the
// Windows tests on Linux) closes such a socket in order instead, so the other
// side reads an end of stream where Windows would report WSAECONNRESET.
bool resetReachesThePeer();

// Switches the socket to non-blocking mode: sends and receives that would
// wait fail instead. False when the call failed.
bool setNonBlockingRaw(rawSocket socket);
// SO_SNDBUF. False when the call failed.
bool setSendBuffer(rawSocket socket, int bytes);

// A socket bound to 127.0.0.1 and an ephemeral port, written to `port`,
// that does not listen: connects to the port are refused while it is open.
rawSocket bindLoopback(uint16_t& port);

// A port on 127.0.0.1 that nothing listens on (bound once, then closed).
inline uint16_t closedLoopbackPort() {
  uint16_t port = 0;
  rawSocket bound = bindLoopback(port);
  if (bound != noSocket) closeRaw(bound);
  return port;
}

}  // namespace testhost
