// The installable clock and file system, the same on every system: the
// system's object unless a test installed another one.
#include <atomic>

#include "platform/platform_files.h"
#include "platform/platform_time.h"

namespace platform {
namespace {

std::atomic<clockSource*> installedClock{nullptr};
std::atomic<fileSystem*> installedFiles{nullptr};

}  // namespace

clockSource& currentClock() {
  clockSource* source = installedClock.load(std::memory_order_acquire);
  return source != nullptr ? *source : systemClock();
}

void installClock(clockSource* source) { installedClock.store(source, std::memory_order_release); }

fileSystem& currentFileSystem() {
  fileSystem* files = installedFiles.load(std::memory_order_acquire);
  return files != nullptr ? *files : systemFileSystem();
}

void installFileSystem(fileSystem* files) { installedFiles.store(files, std::memory_order_release); }

}  // namespace platform
