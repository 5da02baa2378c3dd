// The runtime's fatal-error path and sleep.
#pragma once

#include <cstdint>

namespace pt {

// Receives the code and text of a fatal error before the process ends.
using fatalHandler = void (*)(int code, const char* text);

// Calls the installed fatal handler with `code` and `text`, then ends the
// process with `code` as its exit status. Never returns.
[[noreturn]] void fatalError(int code, const char* text);

// Installs `handler`; null restores the default, which formats
// "Fatal [%05x]: %s" (at most 2,047 bytes) and shows it (message box titled
// "Internal error" where one exists, standard error otherwise).
void setFatalHandler(fatalHandler handler);

// Formats the default fatal text into `buffer` (bounded, always terminated).
void formatFatalText(char* buffer, uint32_t size, int code, const char* text);

// Suspends the calling thread (through the installed platform clock).
void sleepMs(uint32_t milliseconds);

constexpr int fatalInvalidMessage = 0xC002A;
constexpr int fatalSemaphore = 0xC0029;

}  // namespace pt
