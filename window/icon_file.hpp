#pragma once
#include <optional>
#include <string>

namespace bridge {

// The largest PNG image stored in an .ico file's bytes, if it holds one.
// Tk reads PNG but not ICO on X11 and macOS, so the icon is shown from this.
std::optional<std::string> largest_png_in_ico(const std::string& ico);

}  // namespace bridge
