#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "host_system.h"

namespace host {

bool startNetworking(std::string&) { return true; }
void stopNetworking() {}

void* loadLibrary(const std::string& path, std::string& reason) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) reason = dlerror();
  return library;
}

void* findExport(void* library, const char* name) { return dlsym(library, name); }

// The plug-in beside the program: in the build folder and in the installed
// package alike, so no folder of the building machine is compiled in.
std::string defaultPluginPath() {
  char program[4096];
  ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
  std::string path(program, length > 0 ? static_cast<size_t>(length) : 0);
  size_t slash = path.find_last_of('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "Varnholt.so";
}

bool outputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

bool folderIsWritable(const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; }

bool replaceFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace host
