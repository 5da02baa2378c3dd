// Loads the built plug-in as a host does (dlopen, or LoadLibraryA on Windows)
// and calls its exports with host records laid out at the byte offsets the
// plug-in reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <memory>

#include "delivery/record_layout.h"
#include "stack_thread.h"
#include "testhost/recording_host.h"
#include "testhost/shared_library.h"

namespace testhost {

using entryPoint = int32_t (*)(void*, void*);

class pluginLibrary {
 public:
  static pluginLibrary& get() {
    static pluginLibrary library(VARNHOLT_PLUGIN_PATH);
    return library;
  }

  explicit pluginLibrary(const std::string& path) {
    std::string reason;
    handle_ = openLibrary(path, reason);
    if (handle_ == nullptr) throw std::runtime_error(reason);
    load = find("Load");
    unload = find("Unload");
    open = find("Open");
    close = find("Close");
    read = find("Read");
    write = find("Write");
    seek = find("Seek");
    ioctl = find("IOCTL");
  }

  entryPoint load, unload, open, close, read, write, seek, ioctl;

  void* handle() const { return handle_; }

  // Load with the recording callback; returns the reply status.
  int32_t loadWith(int32_t (*callback)(void*, void*)) {
    hostRecords records;
    records.put64(records.request, recordLayout::loadRequest::callback, reinterpret_cast<uintptr_t>(callback));
    load(records.request, records.reply);
    return records.status(recordLayout::loadReply::status);
  }
  int32_t call(entryPoint entry, size_t statusOffset) {
    hostRecords records;
    entry(records.request, records.reply);
    return records.status(statusOffset);
  }
  int32_t openPlugin() { return call(open, recordLayout::openReply::status); }
  int32_t closePlugin() { return call(close, recordLayout::closeReply::status); }
  int32_t unloadPlugin() { return call(unload, recordLayout::unloadReply::status); }

  // IOCTL command 2 with `text`; the buffer must outlive the handling.
  int32_t sendConfiguration(const std::string& text, uint32_t command = 2) {
    hostRecords records;
    records.put32(records.request, recordLayout::ioctlRequest::command, command);
    records.put32(records.request, recordLayout::ioctlRequest::length, static_cast<uint32_t>(text.size()));
    records.put64(records.request, recordLayout::ioctlRequest::data, reinterpret_cast<uintptr_t>(text.data()));
    ioctl(records.request, records.reply);
    return records.status(recordLayout::ioctlReply::status);
  }

  // Write with `text` and a type word; returns status and the queued flag.
  int32_t sendWrite(const void* data, uint32_t length, uint32_t typeWord, uint32_t* queued = nullptr) {
    hostRecords records;
    records.put32(records.request, recordLayout::writeRequest::length, length);
    records.put64(records.request, recordLayout::writeRequest::data, reinterpret_cast<uintptr_t>(data));
    records.put32(records.request, recordLayout::writeRequest::typeWord, typeWord);
    records.put32(records.reply, recordLayout::writeReply::queued, 0xABCD);
    write(records.request, records.reply);
    if (queued != nullptr) *queued = records.replyWord(recordLayout::writeReply::queued);
    return records.status(recordLayout::writeReply::status);
  }

 private:
  entryPoint find(const char* name) {
    void* symbol = librarySymbol(handle_, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<entryPoint>(symbol);
  }
  void* handle_ = nullptr;
};

// Runs Read on its own thread with the host's 1 MiB stack, as the host's
// dedicated thread.
class readThread {
 public:
  explicit readThread(pluginLibrary& library) : library_(library) {
    thread_ = std::make_unique<hoststack::stackThread>(hoststack::hostStackBytes, [this] {
      hostRecords records;
      records.request[recordLayout::readRequest::readFlag] = 1;
      library_.read(records.request, records.reply);
      status_ = records.status(recordLayout::readReply::status);
    });
  }
  // Close, then wait for Read to return.
  int32_t stop() {
    library_.closePlugin();
    if (thread_ != nullptr) thread_->join();
    thread_.reset();
    return status_;
  }
  ~readThread() {
    if (thread_ != nullptr) stop();
  }

 private:
  pluginLibrary& library_;
  std::unique_ptr<hoststack::stackThread> thread_;
  int32_t status_ = 99;
};

}  // namespace testhost
