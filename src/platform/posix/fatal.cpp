#include <cstdio>
#include <cstdlib>

#include "platform/platform_fatal.h"

namespace platform {

void showFatalMessage(const char* text) {
  // No message box here: the text goes to standard error.
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

void exitProcess(int code) { std::_Exit(code); }

}  // namespace platform
