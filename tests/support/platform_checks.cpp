/*
 * Detects Wine by looking up wine_get_version among the exports of the loaded ntdll; builds for
 * other systems answer false.
 */
#include "tests/support/platform_checks.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bridge::testing {

bool running_under_wine() {
#if defined(_WIN32)
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace bridge::testing
