// File calls of the settings file.
//
// All file access of the plug-in goes through the installed file system, so
// tests can make any call fail (create, write, short write, close, rename,
// delete) and reach every branch of the safe save. Every call returns 0 on
// success or the system's error number.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class fileSystem {
 public:
  using handle = intptr_t;
  static constexpr handle invalidHandle = -1;

  virtual ~fileSystem() = default;

  // Creates `path` for writing, truncating an existing file, with exclusive
  // access and write-through, readable and writable by the owner only, into
  // `file` (invalidHandle on failure).
  virtual int createExclusive(const std::string& path, handle& file) = 0;

  // One write call; `written` holds the number of bytes written (possibly
  // short; 0 on failure).
  virtual int write(handle file, const void* data, uint32_t size, uint32_t& written) = 0;

  // Flushes to stable storage and closes; the first error of the two steps.
  virtual int close(handle file) = 0;

  // Renames `from` to `to`.
  virtual int rename(const std::string& from, const std::string& to) = 0;

  // Deletes `path`.
  virtual int remove(const std::string& path) = 0;

  // Deletes `path` unless another writer holds it open through
  // createExclusive (then that writer's error, as createExclusive would give
  // it, and the file stays). Where the system refuses to delete a file that
  // is open, as Windows does, this is remove.
  virtual int removeUnheld(const std::string& path) { return remove(path); }

  // Reads the whole file into `contents`.
  virtual int readAll(const std::string& path, std::string& contents) = 0;

  // True when `error` means that the file does not exist.
  virtual bool isMissing(int error) const = 0;
};

// Forwards every call to another file system (the system's unless told
// otherwise), so that a test's file system derives from it and overrides only
// the calls it changes.
class fileSystemWrapper : public fileSystem {
 public:
  explicit fileSystemWrapper(fileSystem& target) : target_(target) {}

  int createExclusive(const std::string& path, handle& file) override { return target_.createExclusive(path, file); }
  int write(handle file, const void* data, uint32_t size, uint32_t& written) override {
    return target_.write(file, data, size, written);
  }
  int close(handle file) override { return target_.close(file); }
  int rename(const std::string& from, const std::string& to) override { return target_.rename(from, to); }
  int remove(const std::string& path) override { return target_.remove(path); }
  int removeUnheld(const std::string& path) override { return target_.removeUnheld(path); }
  int readAll(const std::string& path, std::string& contents) override { return target_.readAll(path, contents); }
  bool isMissing(int error) const override { return target_.isMissing(error); }

 private:
  fileSystem& target_;
};

fileSystem& systemFileSystem();
fileSystem& currentFileSystem();
// Installs `files` as the file system in use; null restores the system's.
void installFileSystem(fileSystem* files);

}  // namespace platform
