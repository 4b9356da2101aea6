#pragma once
// The desktop platforms whose rules differ. Pure choices take one as a parameter, so
// every platform's rows of their tables run on any build machine.

namespace bridge {

enum class Platform {
  xdg,      // Linux and other X11 or Wayland desktops (the XDG base directory rules)
  macos,    // Apple's desktop
  windows,  // Microsoft's desktop
};

#if defined(_WIN32)
inline constexpr Platform this_platform = Platform::windows;
#elif defined(__APPLE__)
inline constexpr Platform this_platform = Platform::macos;
#else
inline constexpr Platform this_platform = Platform::xdg;
#endif

}  // namespace bridge
