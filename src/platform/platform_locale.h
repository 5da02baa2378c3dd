// The C library's character classes on the calling thread, whatever locale
// the host process has set.
#pragma once

namespace platform {

// While it lives, the calling thread classifies characters (isspace,
// isalpha, tolower ...) as in the C locale; other threads keep the process's
// locale. Where the C library has no per-thread locale (msvcrt, which the
// Windows build links) it changes nothing. The thread's own setting is back when it ends. Only on the thread
// that made it, and not nested with another locale change of that thread.
class cLocaleOnThisThread {
 public:
  cLocaleOnThisThread();
  ~cLocaleOnThisThread();
  cLocaleOnThisThread(const cLocaleOnThisThread&) = delete;
  cLocaleOnThisThread& operator=(const cLocaleOnThisThread&) = delete;

 private:
  void* previous_;  // POSIX: the thread's locale_t before; Windows: its setlocale name (a copy)
  int mode_;        // Windows: the thread's _configthreadlocale mode before; unused on POSIX
};

}  // namespace platform
