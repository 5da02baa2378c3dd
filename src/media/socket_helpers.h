// Opening camera connections: resolve, create, enlarge the receive buffer,
// switch to non-blocking, start the connect. Failures are logged with the
// camera's name as the first "%s": `name`, or the host text when none is given.
#pragma once

#include <cstdint>

#include "platform/platform_sockets.h"

// A socket whose connect has been started (completion shows later as
// writable, failure in the exception set), or INVALID_SOCKET. `stream`
// selects TCP, otherwise an unconnected UDP socket. When `address` is given,
// the resolved address is copied into it.
platform::SOCKET openSocket(const char* host, uint16_t port, bool stream,
                            platform::resolvedAddress* address = nullptr, const char* name = nullptr);

// The socket's pending error (SO_ERROR), or -1 when it cannot be read.
int socketError(platform::SOCKET socket);
