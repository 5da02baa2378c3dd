#include <windows.h>

#include "platform/platform_fatal.h"

namespace platform {

void showFatalMessage(const char* text) {
  // Modal, owned by no window: it returns when the user dismisses it.
  ::MessageBoxA(nullptr, text, "Internal error", MB_OK | MB_ICONERROR);
}

void exitProcess(int code) { ::ExitProcess(static_cast<UINT>(code)); }

}  // namespace platform
