/*
 * Semaphore over a Win32 semaphore handle and lock over a critical section, each kept in a heap
 * block behind state_. A semaphore whose handle could not be created reports itself invalid and
 * fails acquire and release.
 */
#include <windows.h>

#include "platform/platform_sync.h"

namespace platform {

struct semaphore::state {
  HANDLE handle;
};

semaphore::semaphore(uint32_t initial, uint32_t maximum) : state_(new state) {
  state_->handle = ::CreateSemaphoreA(nullptr, static_cast<LONG>(initial), static_cast<LONG>(maximum), nullptr);
}

semaphore::~semaphore() {
  if (state_->handle != nullptr) ::CloseHandle(state_->handle);
}

bool semaphore::valid() const { return state_->handle != nullptr; }

// Returns 1 when a unit was taken, 0 on timeout, and -1 for a missing handle or any other wait
// result; a negative timeout waits without limit.
int semaphore::acquire(int32_t timeoutMs) {
  if (state_->handle == nullptr) return -1;
  DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  switch (::WaitForSingleObject(state_->handle, wait)) {
    case WAIT_OBJECT_0: return 1;
    case WAIT_TIMEOUT: return 0;
    default: return -1;
  }
}

bool semaphore::release() {
  // Fails with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
  return state_->handle != nullptr && ::ReleaseSemaphore(state_->handle, 1, nullptr) != 0;
}

struct lock::state {
  CRITICAL_SECTION section;
};

// The thread holding a critical section may enter it again, and each enter needs its own leave.
lock::lock() : state_(new state) { ::InitializeCriticalSection(&state_->section); }
lock::~lock() { ::DeleteCriticalSection(&state_->section); }
void lock::enter() { ::EnterCriticalSection(&state_->section); }
void lock::leave() { ::LeaveCriticalSection(&state_->section); }

}  // namespace platform
