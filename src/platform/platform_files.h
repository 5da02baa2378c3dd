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

fileSystem& systemFileSystem();
fileSystem& currentFileSystem();
// Installs `files` as the file system in use; null restores the system's.
void installFileSystem(fileSystem* files);

}  // namespace platform
