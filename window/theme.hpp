#pragma once
// Colours of the window and which desktop it is on (the font: ui_font in widgets.hpp).

namespace bridge::theme {

inline constexpr const char* C_BG = "#181818";
inline constexpr const char* C_CARD = "#1f1f1f";
inline constexpr const char* C_BORDER = "#2a2a2a";
inline constexpr const char* C_LIME = "#C5F955";
inline constexpr const char* C_PINK = "#FF3E8F";
inline constexpr const char* C_GRAY = "#555555";
inline constexpr const char* C_TEXT = "#ffffff";
inline constexpr const char* C_DIM = "#888888";

#if defined(__APPLE__)
inline constexpr bool ON_MAC = true;
inline constexpr bool ON_WINDOWS = false;
#elif defined(_WIN32)
inline constexpr bool ON_MAC = false;
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_MAC = false;
inline constexpr bool ON_WINDOWS = false;
#endif

}  // namespace bridge::theme
