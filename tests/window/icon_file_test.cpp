/*
 * Checks that the PNG taken from an icon file is the largest one, and that damaged input yields no
 * image or just the intact one. The icons are assembled in memory by small byte-writing helpers,
 * apart from the shipped icon, which is read from the source tree.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "window/icon_file.hpp"

namespace bridge {
namespace {

// Writes the low byte first: le(300, 2) gives 2C 01.
std::string le(uint32_t v, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::string ico(const std::vector<std::string>& images) {
  std::string header = le(0, 2) + le(1, 2) + le(static_cast<uint32_t>(images.size()), 2);
  std::string entries, data;
  // Image data starts after the 6-byte header and 16 bytes per entry: 54 for three images.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const auto& image : images) {
    entries += std::string("\x20\x20\0\0", 4) + le(1, 2) + le(32, 2) + le(static_cast<uint32_t>(image.size()), 4) +
               le(offset + static_cast<uint32_t>(data.size()), 4);
    data += image;
  }
  return header + entries + data;
}

const std::string png_signature("\x89PNG\r\n\x1a\n", 8);

TEST(IconFile, PicksTheLargestPngImage) {
  const std::string small = png_signature + "small";
  const std::string large = png_signature + "a larger image";
  // At 40 bytes it is larger than the 22-byte PNG, so choosing by size alone would fail.
  const std::string bitmap = std::string(40, 'B');  // BMP entries are skipped
  EXPECT_EQ(largest_png_in_ico(ico({small, bitmap, large})), large);
}

TEST(IconFile, DamagedFilesGiveNothing) {
  EXPECT_EQ(largest_png_in_ico(""), std::nullopt);
  EXPECT_EQ(largest_png_in_ico("not an icon at all"), std::nullopt);
  std::string cut = ico({png_signature + "image"});
  // The entry still declares 13 bytes, but 10 remain.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(largest_png_in_ico(cut), std::nullopt);
  std::string many = ico({png_signature + "x"});
  many[4] = '\x7f';  // claims far more entries than it holds
  EXPECT_EQ(largest_png_in_ico(many), png_signature + "x");
}

TEST(IconFile, TheShippedIconHoldsAPng) {
  std::ifstream f(std::string(BRIDGE_SOURCE_DIR) + "/resources/icon.ico", std::ios::binary);
  std::stringstream bytes;
  bytes << f.rdbuf();
  const auto png = largest_png_in_ico(bytes.str());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->compare(0, 8, png_signature), 0);
}

}  // namespace
}  // namespace bridge
