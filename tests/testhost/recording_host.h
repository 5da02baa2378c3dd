// A host callback that records every record the plug-in delivers, copying
// what it keeps as a host must. Header-only so that both the statically
// linked tests and the dlopen boundary tests can use it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "delivery/record_layout.h"
#include "host/host_record.h"

namespace testhost {

using hostrecord::le32;
using hostrecord::le64;

// A copy of a delivered record; its fields read as the host reads them.
struct record : hostrecord::fields<record> {
  uint8_t raw[recordLayout::hostRecord::bytes];  // the record as delivered
  uint32_t statusSize;        // status record header as received
  uint32_t statusVersion;
  std::vector<uint8_t> data;  // copy of the bytes at data (length bytes; none for kind 512)
  const uint8_t* bytes() const { return raw; }
  // Text of a log line (without its NUL) or a document.
  std::string text() const {
    std::string value(data.begin(), data.end());
    if (kind() == 64 && !value.empty() && value.back() == '\0') value.pop_back();
    return value;
  }
};

class recorder {
 public:
  static recorder& get() {
    static recorder instance;
    return instance;
  }

  static int32_t callback(void* recordPointer, void* statusPointer) {
    return get().deliver(static_cast<uint8_t*>(recordPointer), static_cast<uint8_t*>(statusPointer));
  }

  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.clear();
  }

  // What the callback returns and writes into the status error field.
  void setAnswer(int32_t result, uint32_t error) {
    std::lock_guard<std::mutex> guard(mutex_);
    result_ = result;
    error_ = error;
  }

  // An optional observer called (outside the lock) for each record.
  void setObserver(std::function<void(const record&)> observer) {
    std::lock_guard<std::mutex> guard(mutex_);
    observer_ = std::move(observer);
  }

  std::vector<record> all() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
  }

  std::vector<record> ofKind(uint32_t kind) const {
    std::vector<record> found;
    for (const record& r : all()) {
      if (r.kind() == kind) found.push_back(r);
    }
    return found;
  }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const record& r : ofKind(64)) lines.push_back(r.text());
    return lines;
  }

  bool hasLog(const std::string& line) const {
    for (const std::string& l : logLines()) {
      if (l == line) return true;
    }
    return false;
  }

  // Waits up to `timeoutMs` for a record that satisfies `predicate`.
  bool waitFor(const std::function<bool(const record&)>& predicate, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t checked = 0;
    for (;;) {
      for (; checked < records_.size(); ++checked) {
        if (predicate(records_[checked])) return true;
      }
      if (changed_.wait_until(guard, deadline) == std::cv_status::timeout) {
        for (; checked < records_.size(); ++checked) {
          if (predicate(records_[checked])) return true;
        }
        return false;
      }
    }
  }

 private:
  int32_t deliver(uint8_t* raw, uint8_t* status) {
    record r;
    std::memcpy(r.raw, raw, sizeof r.raw);
    r.statusSize = le32(status + recordLayout::hostStatus::size);
    r.statusVersion = le32(status + recordLayout::hostStatus::version);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.address()));
    if (r.kind() != 512 && data != nullptr && r.length() != 0) r.data.assign(data, data + r.length());
    std::function<void(const record&)> observer;
    int32_t result;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      records_.push_back(r);
      result = result_;
      uint8_t* error = status + recordLayout::hostStatus::error;
      for (int i = 0; i < 4; ++i) error[i] = static_cast<uint8_t>(error_ >> (8 * i));
      observer = observer_;
    }
    changed_.notify_all();
    if (observer) observer(r);
    return result;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<record> records_;
  int32_t result_ = 0;
  uint32_t error_ = 0;
  std::function<void(const record&)> observer_;
};

// An entry point's request and reply records; fields at the offsets of
// recordLayout.
struct hostRecords {
  alignas(8) uint8_t request[256] = {};
  alignas(8) uint8_t reply[256] = {};

  void put32(uint8_t* record, size_t offset, uint32_t value) { std::memcpy(record + offset, &value, 4); }
  void put64(uint8_t* record, size_t offset, uint64_t value) { std::memcpy(record + offset, &value, 8); }
  int32_t status(size_t offset) const {
    int32_t value;
    std::memcpy(&value, reply + offset, 4);
    return value;
  }
  uint32_t replyWord(size_t offset) const { return le32(reply + offset); }
  void fillReply(uint8_t byte) { std::memset(reply, byte, sizeof reply); }
};

}  // namespace testhost
