/*
 * Looks the DPI functions up at run time instead of linking to them, so the program still starts
 * on a Windows without them.
 */
#include "window/dpi_awareness.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bridge {

void declare_dpi_awareness() {
#if defined(_WIN32)
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (auto set = reinterpret_cast<SetAwareness>(GetProcAddress(shcore, "SetProcessDpiAwareness"))) {
      set(2);
      return;
    }
  }
  // Reached only when shcore.dll or its function is missing.
  if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
    using SetAware = BOOL(WINAPI*)();
    if (auto set = reinterpret_cast<SetAware>(GetProcAddress(user32, "SetProcessDPIAware"))) set();
  }
#endif
}

}  // namespace bridge
