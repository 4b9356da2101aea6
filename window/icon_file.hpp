#pragma once
// The window's icon, from the program's .ico file.
#include <filesystem>
#include <optional>
#include <string>

namespace bridge {

class TkCalls;

// The largest PNG image stored in an .ico file's bytes, if it holds one.
// Tk reads PNG but not ICO on X11 and macOS, and its Windows .ico reader skips PNG
// entries, so the icon is shown from this everywhere.
std::optional<std::string> largest_png_in_ico(const std::string& ico);

// Sets the icon of `window` and of its later toplevels; a missing or unreadable
// file leaves Tk's own icon.
void set_window_icon(TkCalls& tk, const std::string& window, const std::filesystem::path& ico_path);

}  // namespace bridge
