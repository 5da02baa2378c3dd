// Inside the platform layer: the Winsock number of a getaddrinfo result code
// (Winsock's resolver returns its own numbers; POSIX's EAI_* codes are mapped).
#pragma once

namespace platform {

int resolverError(int code);

}  // namespace platform
