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
  int createExclusive(const std::string& path, handle& file) override {
    file = invalidHandle;
    // Truncated only once the lock is held: a second writer that is kept
    // out must not empty the file under the first one.
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return errno;
    // A second writer of the same name is kept out while the file is open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
      int error = errno;
      ::close(fd);
      return error;
    }
    // An existing file keeps its mode on open; the file holds passwords.
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    file = fd;
    return 0;
  }

  int write(handle file, const void* data, uint32_t size, uint32_t& written) override {
    ssize_t result;
    do {
      result = ::write(static_cast<int>(file), data, size);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      written = 0;
      return errno;
    }
    written = static_cast<uint32_t>(result);
    return 0;
  }

  int close(handle file) override {
    int fd = static_cast<int>(file);
    // Write-through: the content is on stable storage before the file is used.
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
  }

  int rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int remove(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
  }

  // Unlinking ignores locks, so the writer's lock is asked for first and
  // held while the name goes.
  int removeUnheld(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (error == 0 && ::unlink(path.c_str()) != 0) error = errno;
    ::close(fd);
    return error;
  }

  int readAll(const std::string& path, std::string& contents) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    contents.clear();
    char chunk[16384];
    for (;;) {
      ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0) {
        if (errno == EINTR) continue;
        int error = errno;
        ::close(fd);
        return error;
      }
      if (got == 0) break;
      contents.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return 0;
  }

  bool isMissing(int error) const override { return error == ENOENT; }
};

}  // namespace

fileSystem& systemFileSystem() {
  static posixFileSystem files;
  return files;
}

}  // namespace platform
