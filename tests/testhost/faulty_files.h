// A file system that fails chosen calls, forwarding the rest to the real one.
#pragma once

#include <cerrno>
#include <string>

#include "platform/platform_files.h"

namespace testhost {

// `flush` is the write-through before the swap ("close error"); `rename`
// counts renames by name and the rename of the held file alike.
enum class fileCall { create, write, flush, rename, remove };

class faultyFiles : public platform::fileSystemWrapper {
 public:
  faultyFiles() : fileSystemWrapper(platform::systemFileSystem()) { platform::installFileSystem(this); }
  ~faultyFiles() override { platform::installFileSystem(nullptr); }

  // Fails the `nth` (1-based) call of `call` with `error`; 0 clears the fault.
  void failNth(fileCall call, int nth, int error = EACCES) {
    call_ = call;
    nth_ = nth;
    error_ = error;
    seen_ = 0;
  }
  // The next writes accept only `bytes` bytes.
  void shortWrite(uint32_t bytes) { shortWrite_ = bytes; }
  // Every read of `path` fails with `error` (as a file that another program
  // holds, or that this account may not read); "" clears it.
  void failReading(const std::string& path, int error = EACCES) {
    unreadable_ = path;
    readError_ = error;
  }

  int createExclusive(const std::string& path, handle& file) override {
    if (hit(fileCall::create)) {
      file = invalidHandle;
      return error_;
    }
    return fileSystemWrapper::createExclusive(path, file);
  }
  int write(handle file, const void* data, uint32_t size, uint32_t& written) override {
    if (hit(fileCall::write)) {
      written = 0;
      return error_;
    }
    if (shortWrite_ != ~0u && size > shortWrite_) size = shortWrite_;
    return fileSystemWrapper::write(file, data, size, written);
  }
  int flush(handle file) override {
    int error = fileSystemWrapper::flush(file);
    return hit(fileCall::flush) ? error_ : error;
  }
  int rename(const std::string& from, const std::string& to) override {
    if (hit(fileCall::rename)) return error_;
    return fileSystemWrapper::rename(from, to);
  }
  int renameHeld(handle file, const std::string& from, const std::string& to) override {
    if (hit(fileCall::rename)) return error_;
    return fileSystemWrapper::renameHeld(file, from, to);
  }
  int readAll(const std::string& path, std::string& contents) override {
    if (!unreadable_.empty() && path == unreadable_) return readError_;
    return fileSystemWrapper::readAll(path, contents);
  }
  int remove(const std::string& path) override {
    if (hit(fileCall::remove)) return error_;
    return fileSystemWrapper::remove(path);
  }

 private:
  bool hit(fileCall call) {
    if (nth_ == 0 || call != call_) return false;
    return ++seen_ == nth_;
  }

  fileCall call_ = fileCall::create;
  int nth_ = 0;
  int seen_ = 0;
  int error_ = EACCES;
  uint32_t shortWrite_ = ~0u;
  std::string unreadable_;
  int readError_ = EACCES;
};

}  // namespace testhost
