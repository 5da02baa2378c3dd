#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform_files.h"

namespace platform {
namespace {

// The same file under both: device and inode agree.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `path` still names the file open as `fd`.
bool stillNamed(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(held, named);
}

// True when the system's lock table lists an flock on `file` (Linux's
// /proc/locks: "1: FLOCK  ADVISORY  WRITE 4711 08:01:131090 0 EOF", the
// device's major and minor number in hex). False where the table cannot be
// read.
bool flockedByAnyone(const struct stat& file) {
  FILE* table = std::fopen("/proc/locks", "re");
  if (table == nullptr) return false;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  const size_t wantedLength = std::strlen(wanted);
  bool found = false;
  char line[256];
  while (!found && std::fgets(line, sizeof line, table) != nullptr) {
    if (std::strstr(line, "FLOCK") == nullptr) continue;
    for (const char* at = std::strstr(line, wanted); at != nullptr; at = std::strstr(at + 1, wanted)) {
      // The whole field: a blank before it, a blank after it.
      if (at > line && at[-1] == ' ' && (at[wantedLength] == ' ' || at[wantedLength] == '\n')) found = true;
    }
  }
  std::fclose(table);
  return found;
}

class posixFileSystem final : public fileSystem {
 public:
  int createExclusive(const std::string& path, handle& file) override {
    file = invalidHandle;
    // The name may move on between the open and the lock (the writer that
    // held it renames it into place and lets go): only a file that is still
    // under the name once locked is this writer's. A few rounds, in case a
    // writer after writer goes by.
    for (int attempt = 0; attempt < 8; ++attempt) {
      // Non-blocking: a pipe under the name fails instead of waiting for a
      // reader. Truncated only once the lock is held: a second writer that
      // is kept out must not empty the file under the first one.
      int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, S_IRUSR | S_IWUSR);
      if (fd < 0) return errno;
      // A second writer of the same name is kept out while the file is open.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        return error;
      }
      if (!stillNamed(fd, path)) {
        ::close(fd);
        continue;
      }
      struct stat info {};
      int error = ::fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
      if (error == 0 && ::ftruncate(fd, 0) != 0) error = errno;
      if (error != 0) {
        ::close(fd);
        return error;
      }
      // An existing file keeps its mode on open; the file holds passwords.
      ::fchmod(fd, S_IRUSR | S_IWUSR);
      file = fd;
      return 0;
    }
    return EWOULDBLOCK;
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

  int flush(handle file) override { return ::fsync(static_cast<int>(file)) == 0 ? 0 : errno; }

  // The lock stays with the open file through the rename: no other writer
  // or load gets at the file until it is closed in its new place.
  int renameHeld(handle file, const std::string& from, const std::string& to) override {
    if (!stillNamed(static_cast<int>(file), from)) return ENOENT;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int removeHeld(handle file, const std::string& path) override {
    if (!stillNamed(static_cast<int>(file), path)) return ENOENT;
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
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
  // held while the name goes. Unlinking needs only the folder: a file that
  // cannot be opened (another account's) is deleted unless the system's lock
  // table shows it held, and anything but a regular file is deleted unopened.
  int removeUnheld(const std::string& path) override {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return errno;
    if (!S_ISREG(named.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
      int error = errno;
      if (error != EACCES && error != EPERM) return error;
      if (flockedByAnyone(named)) return EWOULDBLOCK;
      return ::unlink(path.c_str()) == 0 ? 0 : errno;
    }
    int error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    // The file locked must be the one under the name.
    if (error == 0 && !stillNamed(fd, path)) error = EWOULDBLOCK;
    if (error == 0 && ::unlink(path.c_str()) != 0) error = errno;
    ::close(fd);
    return error;
  }

  int readAll(const std::string& path, std::string& contents) override {
    // Non-blocking, so that a pipe under the name does not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat info {};
    int kind = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : !S_ISREG(info.st_mode) ? EINVAL : 0;
    if (kind != 0) {
      ::close(fd);
      return kind;
    }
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
