// A thread with a stack of a chosen size: the host runs the plug-in's Read on
// a Windows thread with the default 1 MiB stack, and so do varnholt-host, the
// boundary tests and the fuzz entries, so that anything needing more stack
// than the host gives fails here first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sys/mman.h>
#endif

namespace hoststack {

// The stack of a Windows thread created with the default size.
constexpr size_t hostStackBytes = 1u << 20;

class stackThread {
 public:
  // Starts `work` on a new thread with a stack of `bytes`. Throws
  // std::runtime_error when the thread cannot be created. With `paint` set
  // (POSIX only) the stack is allocated here and filled with a pattern, so
  // that stackUsed() can tell how deep the thread went.
  stackThread(size_t bytes, std::function<void()> work, bool paint = false)
      : state_(new state{std::move(work)}), bytes_(bytes) {
#if defined(_WIN32)
    (void)paint;
    handle_ = CreateThread(nullptr, bytes, &stackThread::enter, state_.get(), STACK_SIZE_PARAM_IS_A_RESERVATION,
                           nullptr);
    if (handle_ == nullptr) throw std::runtime_error("CreateThread failed");
#else
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (paint) {
      stack_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (stack_ == MAP_FAILED) {
        stack_ = nullptr;
        pthread_attr_destroy(&attributes);
        throw std::runtime_error("mmap of a thread stack failed");
      }
      std::memset(stack_, paintByte, bytes);
      pthread_attr_setstack(&attributes, stack_, bytes);
    } else {
      pthread_attr_setstacksize(&attributes, bytes);
    }
    const int failed = pthread_create(&thread_, &attributes, &stackThread::enter, state_.get());
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
      if (stack_ != nullptr) munmap(stack_, bytes);
      throw std::runtime_error("pthread_create failed");
    }
#endif
    running_ = true;
  }

  stackThread(const stackThread&) = delete;
  stackThread& operator=(const stackThread&) = delete;

  ~stackThread() {
    join();
#if !defined(_WIN32)
    if (stack_ != nullptr) munmap(stack_, bytes_);
#endif
  }

  // Waits for the work to end (once; later calls return at once).
  void join() {
    if (!running_) return;
    running_ = false;
#if defined(_WIN32)
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
#else
    pthread_join(thread_, nullptr);
#endif
  }

  // Bytes of a painted stack that the thread wrote (the stack grows down
  // from its top); 0 where the stack was not painted. Call after join().
  size_t stackUsed() const {
#if defined(_WIN32)
    return 0;
#else
    if (stack_ == nullptr) return 0;
    const auto* bottom = static_cast<const unsigned char*>(stack_);
    size_t untouched = 0;
    while (untouched < bytes_ && bottom[untouched] == paintByte) ++untouched;
    return bytes_ - untouched;
#endif
  }

 private:
  static constexpr unsigned char paintByte = 0xA5;
  struct state {
    std::function<void()> work;
  };
#if defined(_WIN32)
  static DWORD WINAPI enter(void* argument) {
    static_cast<state*>(argument)->work();
    return 0;
  }
  HANDLE handle_ = nullptr;
#else
  static void* enter(void* argument) {
    static_cast<state*>(argument)->work();
    return nullptr;
  }
  pthread_t thread_{};
  void* stack_ = nullptr;
#endif
  std::unique_ptr<state> state_;
  size_t bytes_;
  bool running_ = false;
};

// Runs `work` to its end on a thread with a stack of `bytes`.
inline void runWithStack(size_t bytes, const std::function<void()>& work) {
  stackThread thread(bytes, work);
  thread.join();
}

}  // namespace hoststack
