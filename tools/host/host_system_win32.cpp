/*
 * Windows versions of the host's system calls: Winsock start-up and cleanup, loading the plug-in
 * DLL and finding its exports, locating that DLL beside the executable, and the console, folder
 * and file helpers. Failures are reported as text built from the numeric Win32 or Winsock error
 * code.
 */
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <io.h>

#include "host_system.h"

namespace host {

bool startNetworking(std::string& reason) {
  WSADATA data;
  // Winsock 2.2 is requested; WSAStartup returns its error code directly, so that value is what
  // the reason quotes.
  int code = ::WSAStartup(MAKEWORD(2, 2), &data);
  if (code != 0) reason = "WSAStartup failed with error " + std::to_string(code);
  return code == 0;
}

void stopNetworking() { ::WSACleanup(); }

void* loadLibrary(const std::string& path, std::string& reason) {
  HMODULE library = ::LoadLibraryA(path.c_str());
  if (library == nullptr) reason = "LoadLibrary failed with error " + std::to_string(::GetLastError());
  return reinterpret_cast<void*>(library);
}

void* findExport(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string defaultPluginPath() {
  char program[MAX_PATH];
  DWORD length = ::GetModuleFileNameA(nullptr, program, sizeof program);
  // GetModuleFileNameA returns the full buffer size when the path was cut short; the path is then
  // taken as empty, and the result is the bare "Varnholt.dll", resolved against the current
  // folder.
  std::string path(program, length < sizeof program ? length : 0);
  size_t slash = path.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "Varnholt.dll";
}

bool outputIsTerminal() {
  if (::_isatty(::_fileno(stdout)) == 0) return false;
  // The live table redraws with escape sequences, which a console obeys only
  // when asked to; where it cannot be asked, plain lines are printed instead.
  HANDLE console = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return ::GetConsoleMode(console, &mode) != 0 &&
         ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Mode 2 asks _access for write permission only.
bool folderIsWritable(const std::string& folder) { return ::_access(folder.c_str(), 2) == 0; }

bool replaceFile(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace host
