// Inside the platform layer: the Winsock number of a getaddrinfo result code
// (Winsock's resolver returns its own numbers; POSIX's EAI_* codes are mapped).
#pragma once

namespace platform {

int resolverError(int code);

// Makes `winsockCode` the thread's last socket error, as Winsock's resolver
// does when a look-up fails: a line that reports the last socket error after
// a failed look-up names the look-up's failure, not an older one.
void setLastSocketError(int winsockCode);

}  // namespace platform
