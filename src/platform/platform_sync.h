// Counting semaphore with time-out, and a mutual-exclusion lock.
//
// Each backend supplies the operating system's primitive behind `state`: the
// standard library's mutex and condition variable on POSIX, a kernel
// semaphore and a critical section on Windows.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class semaphore {
 public:
  // Creates the semaphore with `initial` counts and at most `maximum`. When
  // the system cannot create it, valid() is false and every call fails.
  semaphore(uint32_t initial, uint32_t maximum);
  ~semaphore();
  semaphore(const semaphore&) = delete;
  semaphore& operator=(const semaphore&) = delete;

  // True when the system semaphore exists.
  bool valid() const;
  // Waits up to `timeoutMs` milliseconds (-1 = without limit) for a count and
  // takes it. Returns 1 when taken, 0 on time-out, -1 when the wait failed.
  int acquire(int32_t timeoutMs);
  // Adds one to the count. False when that would exceed the maximum or the
  // system call failed.
  bool release();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

class lock {
 public:
  lock();
  ~lock();
  lock(const lock&) = delete;
  lock& operator=(const lock&) = delete;

  void enter();
  void leave();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace platform
