// File calls of the settings file.
//
// All file access of the plug-in goes through the installed file system, so
// tests can make any call fail (create, write, short write, close, rename,
// delete) and reach every branch of the safe save.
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
  // access and write-through, readable and writable by the owner only.
  // Returns the handle, or invalidHandle with `error` set to the system error.
  virtual handle createExclusive(const std::string& path, int& error) = 0;

  // One write call. Returns false with `error` set when the call failed;
  // otherwise `written` holds the number of bytes written (possibly short).
  virtual bool write(handle file, const void* data, uint32_t size, uint32_t& written,
                     int& error) = 0;

  // Flushes to stable storage and closes. False with `error` on failure.
  virtual bool close(handle file, int& error) = 0;

  // Renames `from` to `to`. Returns 0 or the system error number.
  virtual int rename(const std::string& from, const std::string& to) = 0;

  // Deletes `path`. Returns 0 or the system error number.
  virtual int remove(const std::string& path) = 0;

  // Reads the whole file. False with `error` set when it cannot be opened or read.
  virtual bool readAll(const std::string& path, std::string& contents, int& error) = 0;

  // True when `error` means that the file does not exist.
  virtual bool isMissing(int error) const = 0;
};

// Forwards every call to another file system (the system's unless told
// otherwise), so that a test's file system derives from it and overrides only
// the calls it changes.
class fileSystemWrapper : public fileSystem {
 public:
  explicit fileSystemWrapper(fileSystem& target) : target_(target) {}

  handle createExclusive(const std::string& path, int& error) override {
    return target_.createExclusive(path, error);
  }
  bool write(handle file, const void* data, uint32_t size, uint32_t& written, int& error) override {
    return target_.write(file, data, size, written, error);
  }
  bool close(handle file, int& error) override { return target_.close(file, error); }
  int rename(const std::string& from, const std::string& to) override { return target_.rename(from, to); }
  int remove(const std::string& path) override { return target_.remove(path); }
  bool readAll(const std::string& path, std::string& contents, int& error) override {
    return target_.readAll(path, contents, error);
  }
  bool isMissing(int error) const override { return target_.isMissing(error); }

 private:
  fileSystem& target_;
};

fileSystem& systemFileSystem();
fileSystem& currentFileSystem();
// Installs `files` as the file system in use; null restores the system's.
void installFileSystem(fileSystem* files);

}  // namespace platform
