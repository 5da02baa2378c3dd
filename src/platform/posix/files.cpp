#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform_files.h"

namespace platform {
namespace {

class posixFileSystem final : public fileSystem {
 public:
  handle createExclusive(const std::string& path, int& error) override {
    // Truncated only once the lock is held: a second writer that is kept
    // out must not empty the file under the first one.
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
      error = errno;
      return invalidHandle;
    }
    // A second writer of the same name is kept out while the file is open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
      error = errno;
      ::close(fd);
      return invalidHandle;
    }
    // An existing file keeps its mode on open; the file holds passwords.
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    return fd;
  }

  bool write(handle file, const void* data, uint32_t size, uint32_t& written, int& error) override {
    ssize_t result;
    do {
      result = ::write(static_cast<int>(file), data, size);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      error = errno;
      written = 0;
      return false;
    }
    written = static_cast<uint32_t>(result);
    return true;
  }

  bool close(handle file, int& error) override {
    int fd = static_cast<int>(file);
    // Write-through: the content is on stable storage before the file is used.
    bool ok = ::fsync(fd) == 0;
    if (!ok) error = errno;
    if (::close(fd) != 0 && ok) {
      error = errno;
      ok = false;
    }
    return ok;
  }

  int rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int remove(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
  }

  bool readAll(const std::string& path, std::string& contents, int& error) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return false;
    }
    contents.clear();
    char chunk[16384];
    for (;;) {
      ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0) {
        if (errno == EINTR) continue;
        error = errno;
        ::close(fd);
        return false;
      }
      if (got == 0) break;
      contents.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
  }

  bool isMissing(int error) const override { return error == ENOENT; }
};

}  // namespace

fileSystem& systemFileSystem() {
  static posixFileSystem files;
  return files;
}

}  // namespace platform
