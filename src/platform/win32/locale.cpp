#include <locale.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform_locale.h"

namespace platform {

// The thread is switched to a locale of its own, which setlocale then
// changes for this thread only; the thread's locale name and its mode are
// restored afterwards, so a thread that used the process's locale uses it
// again. The system C library that the MinGW build links (msvcrt) has no
// per-thread locale: _configthreadlocale refuses, and nothing changes (the
// process's locale is never touched). xmlDocument does not rely on the
// scope alone for that reason.
cLocaleOnThisThread::cLocaleOnThisThread() : previous_(nullptr), mode_(_configthreadlocale(0)) {
  if (_configthreadlocale(_ENABLE_PER_THREAD_LOCALE) == -1) return;
  const char* current = setlocale(LC_CTYPE, nullptr);
  if (current == nullptr) return;
  const size_t size = std::strlen(current) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy == nullptr) return;
  std::memcpy(copy, current, size);
  if (setlocale(LC_CTYPE, "C") == nullptr) {
    std::free(copy);
    return;
  }
  previous_ = copy;
}

cLocaleOnThisThread::~cLocaleOnThisThread() {
  if (previous_ != nullptr) {
    setlocale(LC_CTYPE, static_cast<const char*>(previous_));
    std::free(previous_);
  }
  if (mode_ == _DISABLE_PER_THREAD_LOCALE || mode_ == _ENABLE_PER_THREAD_LOCALE) _configthreadlocale(mode_);
}

}  // namespace platform
