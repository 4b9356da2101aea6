#pragma once
// Reads a small regular file whole, and only that: a pipe, a device or a folder in its
// place, or a file past the bound, is refused at once instead of blocking or filling
// the memory.
#include <cstddef>
#include <filesystem>
#include <string>

namespace bridge {

struct SmallFile {
  enum class Outcome { read, missing, refused };
  Outcome outcome = Outcome::missing;
  std::string text;    // when read
  std::string reason;  // when refused: "it is not a regular file", ...
};

SmallFile read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace bridge
