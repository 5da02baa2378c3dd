// A file system that fails chosen calls, forwarding the rest to the real one.
#pragma once

#include <cerrno>
#include <string>

#include "platform/platform_files.h"

namespace testhost {

enum class fileCall { create, write, close, rename, remove };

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

  handle createExclusive(const std::string& path, int& error) override {
    if (hit(fileCall::create)) {
      error = error_;
      return invalidHandle;
    }
    return fileSystemWrapper::createExclusive(path, error);
  }
  bool write(handle file, const void* data, uint32_t size, uint32_t& written, int& error) override {
    if (hit(fileCall::write)) {
      error = error_;
      written = 0;
      return false;
    }
    if (shortWrite_ != ~0u && size > shortWrite_) size = shortWrite_;
    return fileSystemWrapper::write(file, data, size, written, error);
  }
  bool close(handle file, int& error) override {
    bool ok = fileSystemWrapper::close(file, error);
    if (hit(fileCall::close)) {
      error = error_;
      return false;
    }
    return ok;
  }
  int rename(const std::string& from, const std::string& to) override {
    if (hit(fileCall::rename)) return error_;
    return fileSystemWrapper::rename(from, to);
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
};

}  // namespace testhost
