// The last resort of the runtime: show a fatal message and end the process.
#pragma once

namespace platform {

// Shows `text` to whoever can see it: a modal message box titled
// "Internal error" where one exists, standard error otherwise.
void showFatalMessage(const char* text);

// Ends the process at once with `code` as its exit status.
[[noreturn]] void exitProcess(int code);

}  // namespace platform
