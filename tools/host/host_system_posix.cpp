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

std::string defaultPluginPath() { return VARNHOLT_DEFAULT_PLUGIN; }

bool outputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

bool folderIsWritable(const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; }

bool replaceFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace host
