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
  // `file` (invalidHandle on failure). The file is held from here until it
  // is closed, also across renameHeld: no other writer gets into it, and
  // removeUnheld leaves it alone. A writer that finds it held fails at once
  // (it never waits). Only a regular file is created or truncated; a
  // symbolic link is not followed.
  virtual int createExclusive(const std::string& path, handle& file) = 0;

  // One write call; `written` holds the number of bytes written (possibly
  // short; 0 on failure).
  virtual int write(handle file, const void* data, uint32_t size, uint32_t& written) = 0;

  // Puts what was written on stable storage; the file stays open and held.
  virtual int flush(handle file) = 0;

  // Renames the held file, created as `from` and still under that name, to
  // `to` (which must not exist) without letting go of it.
  virtual int renameHeld(handle file, const std::string& from, const std::string& to) = 0;

  // Deletes the held file, created as `path` and still under that name. The
  // handle must still be closed.
  virtual int removeHeld(handle file, const std::string& path) = 0;

  // Flushes to stable storage and closes, which ends the hold; the first
  // error of the two steps.
  virtual int close(handle file) = 0;

  // Renames `from` to `to`.
  virtual int rename(const std::string& from, const std::string& to) = 0;

  // Deletes `path`.
  virtual int remove(const std::string& path) = 0;

  // Deletes `path` unless a writer holds it through createExclusive (then
  // that writer's error, as createExclusive would give it, and the file
  // stays). Needs only the right to change the folder: a file that this
  // process may not open is deleted when no writer holds it, and one that is
  // not a regular file (a pipe) is deleted without being opened. Never
  // blocks. Where the system refuses to delete a file that is open, as
  // Windows does, this is remove.
  virtual int removeUnheld(const std::string& path) { return remove(path); }

  // Reads the whole regular file into `contents`; never blocks (a pipe is
  // an error, not a wait).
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
  int flush(handle file) override { return target_.flush(file); }
  int renameHeld(handle file, const std::string& from, const std::string& to) override {
    return target_.renameHeld(file, from, to);
  }
  int removeHeld(handle file, const std::string& path) override { return target_.removeHeld(file, path); }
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
