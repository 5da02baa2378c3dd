/*
 * Routes fatal errors through a replaceable handler held in an atomic. The default handler formats
 * the code and text and shows them through the platform, and the process then ends.
 */
#include "support/pt_system.h"

#include <atomic>
#include <cstdio>

#include "platform/platform_fatal.h"
#include "platform/platform_time.h"

namespace pt {
namespace {

void showDefault(int code, const char* text) {
  // snprintf cuts the text to 2,046 characters plus the NUL, however long `text` is.
  char buffer[2047];  // the text and its NUL
  formatFatalText(buffer, sizeof buffer, code, text);
  platform::showFatalMessage(buffer);
}

std::atomic<fatalHandler> installed{&showDefault};

}  // namespace

void formatFatalText(char* buffer, uint32_t size, int code, const char* text) {
  std::snprintf(buffer, size, "Fatal [%05x]: %s", static_cast<unsigned>(code), text != nullptr ? text : "");
}

void fatalError(int code, const char* text) {
  // Loaded once, so a concurrent setFatalHandler affects only later errors; the exit follows even
  // when the handler returns.
  fatalHandler handler = installed.load();
  handler(code, text);
  platform::exitProcess(code);
}

void setFatalHandler(fatalHandler handler) { installed.store(handler != nullptr ? handler : &showDefault); }

void sleepMs(uint32_t milliseconds) { platform::sleepMs(milliseconds); }

}  // namespace pt
