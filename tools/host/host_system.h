// The operating-system calls of varnholt-host, one implementation per
// platform (host_system_posix.cpp, host_system_win32.cpp): loading the
// plug-in library, the networking start-up a host owes its plug-ins, and the
// few console and folder calls the program needs.
#pragma once

#include <string>

namespace host {

// Whatever a host must do before a plug-in may use sockets: Winsock's
// WSAStartup on Windows (the plug-in never calls it itself), nothing on POSIX.
// False with a reason on failure.
bool startNetworking(std::string& reason);
void stopNetworking();

// Loads the library at `path` and returns its handle, or null with a reason.
void* loadLibrary(const std::string& path, std::string& reason);
// The address of the export `name`, or null.
void* findExport(void* library, const char* name);

// The plug-in built beside this program.
std::string defaultPluginPath();

// True when standard output is a terminal.
bool outputIsTerminal();

// True when the process may create files in `folder`.
bool folderIsWritable(const std::string& folder);

// Moves `from` over `to`, replacing an existing `to` (which the C library's
// rename does on POSIX but refuses on Windows). False on failure.
bool replaceFile(const std::string& from, const std::string& to);

}  // namespace host
