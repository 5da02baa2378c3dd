// A single-byte locale whose character classes differ from the C locale's,
// for tests that must read text as the C library does in the host's locale.
//
// Turkish in ISO-8859-9: tolower('I') is 0xFD (the dotless i) and the capital
// dotted I (0xDD) lowers to 'i'. The C library here has no locale in which a
// byte from 128 up is white space; this is the one whose ASCII differs.
// Where the system has not generated it, it is generated once with localedef
// into a temporary folder (LOCPATH names it for this process). Not available
// on Windows, nor where localedef or the locale sources are missing.
#pragma once

#include <functional>

#ifndef _WIN32
#include <locale.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#endif

#ifndef _WIN32
// The leak checker's switch, present only in sanitizer builds: the C library
// keeps a copy of LOCPATH that newlocale never frees.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));
#endif

namespace testhost {

#ifndef _WIN32
inline locale_t generateByteLocale() {
  const char* name = "tr_TR.ISO-8859-9";
  locale_t found = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (found != static_cast<locale_t>(nullptr)) return found;
  std::error_code ignored;
  std::string folder = (std::filesystem::temp_directory_path(ignored) / "varnholt-locale-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return found;
  const std::string command = "localedef -i tr_TR -f ISO-8859-9 '" + folder + "/" + name + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0) {
    setenv("LOCPATH", folder.c_str(), 1);
    found = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  }
  // The loaded locale keeps what it needs; the folder goes.
  std::filesystem::remove_all(folder, ignored);
  return found;
}

inline locale_t byteLocale() {
  static locale_t loaded = [] {
    if (__lsan_disable != nullptr) __lsan_disable();
    locale_t found = generateByteLocale();
    if (__lsan_enable != nullptr) __lsan_enable();
    return found;
  }();
  return loaded;
}
#endif

// Runs `body` on the calling thread in the byte locale and gives the thread
// its previous locale back. False, without running `body`, when the locale
// is not available.
inline bool inByteLocale(const std::function<void()>& body) {
#ifdef _WIN32
  (void)body;
  return false;
#else
  locale_t locale = byteLocale();
  if (locale == static_cast<locale_t>(nullptr)) return false;
  locale_t previous = uselocale(locale);
  body();
  uselocale(previous);
  return true;
#endif
}

}  // namespace testhost
