#include "window/icon_file.hpp"

#include "server/text.hpp"

#include <cstdint>

namespace bridge {
namespace {

}  // namespace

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

}  // namespace bridge
