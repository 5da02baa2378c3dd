// A single-byte locale whose character classes differ from the C locale's,
// for tests that must read text as the C library does in the host's locale.
//
// Turkish in ISO-8859-9: tolower('I') is 0xFD (the dotless i) and the capital
// dotted I (0xDD) lowers to 'i': the one whose ASCII differs. Where the
// system has not generated it, it is generated once with localedef into a
// temporary folder (LOCPATH names it for this process). Not available on
// Windows, nor where localedef or the locale sources are missing.
//
// The space locale: ISO-8859-1 with 0xA0 (no-break space) as white space, as
// single-byte code pages of other systems have it. The C library ships no
// such locale; its character classes are written here and made with
// localedef. On Windows the process's locale is set to code page 1252 where
// the C library there counts 0xA0 as white space.
#pragma once

#include <locale.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>

#ifndef _WIN32
#include <stdlib.h>

#include <filesystem>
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

#ifndef _WIN32
// The space locale's source: the C locale's classes and case mappings with
// 0xA0 added to white space and blanks; every other category as in POSIX.
inline const char* spaceLocaleSource() {
  return "comment_char %\n"
         "escape_char /\n"
         "LC_CTYPE\n"
         "upper <U0041>..<U005A>\n"
         "lower <U0061>..<U007A>\n"
         "alpha <U0041>..<U005A>;<U0061>..<U007A>\n"
         "digit <U0030>..<U0039>\n"
         "xdigit <U0030>..<U0039>;<U0041>..<U0046>;<U0061>..<U0066>\n"
         "space <U0009>..<U000D>;<U0020>;<U00A0>\n"
         "blank <U0009>;<U0020>;<U00A0>\n"
         "cntrl <U0000>..<U001F>;<U007F>\n"
         "punct <U0021>..<U002F>;<U003A>..<U0040>;<U005B>..<U0060>;<U007B>..<U007E>\n"
         "toupper (<U0061>,<U0041>);(<U0062>,<U0042>);(<U0063>,<U0043>);(<U0064>,<U0044>);(<U0065>,<U0045>);"
         "(<U0066>,<U0046>);(<U0067>,<U0047>);(<U0068>,<U0048>);(<U0069>,<U0049>);(<U006A>,<U004A>);"
         "(<U006B>,<U004B>);(<U006C>,<U004C>);(<U006D>,<U004D>);(<U006E>,<U004E>);(<U006F>,<U004F>);"
         "(<U0070>,<U0050>);(<U0071>,<U0051>);(<U0072>,<U0052>);(<U0073>,<U0053>);(<U0074>,<U0054>);"
         "(<U0075>,<U0055>);(<U0076>,<U0056>);(<U0077>,<U0057>);(<U0078>,<U0058>);(<U0079>,<U0059>);"
         "(<U007A>,<U005A>)\n"
         "tolower (<U0041>,<U0061>);(<U0042>,<U0062>);(<U0043>,<U0063>);(<U0044>,<U0064>);(<U0045>,<U0065>);"
         "(<U0046>,<U0066>);(<U0047>,<U0067>);(<U0048>,<U0068>);(<U0049>,<U0069>);(<U004A>,<U006A>);"
         "(<U004B>,<U006B>);(<U004C>,<U006C>);(<U004D>,<U006D>);(<U004E>,<U006E>);(<U004F>,<U006F>);"
         "(<U0050>,<U0070>);(<U0051>,<U0071>);(<U0052>,<U0072>);(<U0053>,<U0073>);(<U0054>,<U0074>);"
         "(<U0055>,<U0075>);(<U0056>,<U0076>);(<U0057>,<U0077>);(<U0058>,<U0078>);(<U0059>,<U0079>);"
         "(<U005A>,<U007A>)\n"
         "END LC_CTYPE\n"
         "LC_NUMERIC\ncopy \"POSIX\"\nEND LC_NUMERIC\n"
         "LC_TIME\ncopy \"POSIX\"\nEND LC_TIME\n"
         "LC_COLLATE\ncopy \"POSIX\"\nEND LC_COLLATE\n"
         "LC_MONETARY\ncopy \"POSIX\"\nEND LC_MONETARY\n"
         "LC_MESSAGES\ncopy \"POSIX\"\nEND LC_MESSAGES\n";
}

// Makes the space locale with localedef in a temporary folder and loads it;
// null where that cannot be done. LOCPATH names the folder only while the
// locale is loaded.
inline locale_t generateSpaceLocale() {
  std::error_code ignored;
  std::string folder = (std::filesystem::temp_directory_path(ignored) / "varnholt-locale-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return static_cast<locale_t>(nullptr);
  const char* name = "varnholt-space.ISO-8859-1";
  locale_t found = static_cast<locale_t>(nullptr);
  if (FILE* source = std::fopen((folder + "/space").c_str(), "w")) {
    std::fputs(spaceLocaleSource(), source);
    std::fclose(source);
    // -c: the categories the source leaves out are only warned about.
    const std::string command =
        "localedef -c -i '" + folder + "/space' -f ISO-8859-1 '" + folder + "/" + name + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    const char* before = std::getenv("LOCPATH");
    const std::string previous = before != nullptr ? before : "";
    setenv("LOCPATH", folder.c_str(), 1);
    found = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (before != nullptr) {
      setenv("LOCPATH", previous.c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
  }
  std::filesystem::remove_all(folder, ignored);
  return found;
}

inline locale_t spaceLocale() {
  static locale_t loaded = [] {
    if (__lsan_disable != nullptr) __lsan_disable();
    locale_t found = generateSpaceLocale();
    if (__lsan_enable != nullptr) __lsan_enable();
    return found;
  }();
  return loaded;
}
#endif

// Runs `body` with the space locale: on the calling thread (POSIX), or as the
// process's locale (Windows, whose C library counts 0xA0 as white space in
// code page 1252). Gives the previous locale back. False, without running
// `body`, when no such locale is available or 0xA0 is not white space in it.
inline bool inSpaceLocale(const std::function<void()>& body) {
#ifdef _WIN32
  const char* current = setlocale(LC_CTYPE, nullptr);
  const std::string previous = current != nullptr ? current : "C";
  if (setlocale(LC_CTYPE, ".1252") == nullptr) return false;
  const bool space = std::isspace(0xA0) != 0;
  if (space) body();
  setlocale(LC_CTYPE, previous.c_str());
  return space;
#else
  locale_t locale = spaceLocale();
  if (locale == static_cast<locale_t>(nullptr)) return false;
  locale_t previous = uselocale(locale);
  const bool space = std::isspace(0xA0) != 0;
  if (space) body();
  uselocale(previous);
  return space;
#endif
}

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
