#include "window/icon_file.hpp"

#include <cstdint>
#include <fstream>
#include <sstream>

#include "server/text.hpp"
#include "window/tk_calls.hpp"

namespace bridge {

std::optional<std::string> largest_png_in_ico(const std::string& ico) {
  if (ico.size() < 6 || little_endian(ico, 0, 2) != 0 || little_endian(ico, 2, 2) != 1) return std::nullopt;
  const std::uint32_t count = little_endian(ico, 4, 2);
  std::optional<std::string> best;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
    if (entry + 16 > ico.size()) break;
    const std::uint64_t size = little_endian(ico, entry + 8, 4);
    const std::uint64_t offset = little_endian(ico, entry + 12, 4);
    if (offset + size > ico.size() || size < 8) continue;
    std::string image = ico.substr(offset, size);
    if (image.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) continue;
    if (!best || image.size() > best->size()) best = std::move(image);
  }
  return best;
}

void set_window_icon(TkCalls& tk, const std::string& window, const std::filesystem::path& ico_path) {
  // The PNG images inside the .ico on every system: Tk's Windows icon reader takes
  // only the older bitmap entries, and a failed iconbitmap would leave no icon at all.
  try {
    std::ifstream file(ico_path, std::ios::binary);
    if (!file) return;
    std::stringstream bytes;
    bytes << file.rdbuf();
    const auto png = largest_png_in_ico(bytes.str());
    if (!png) return;
    const std::string image = tk.call({"image", "create", "photo", "-format", "png", "-data", base64_standard(*png)});
    tk.call({"wm", "iconphoto", window, "-default", image});
  } catch (const TkError&) {
    // A window system that cannot use the image keeps Tk's own icon.
  }
}

}  // namespace bridge
