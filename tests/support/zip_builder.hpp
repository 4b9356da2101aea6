#pragma once
// Small ZIP archives made in code, entry by entry, so a test shows exactly the
// names, flags and damage it is about. Entries are stored unless told to deflate.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bridge::testing {

struct ZipEntry {
  std::string name;  // raw bytes as stored in the archive
  std::string data;
  bool utf8_flag = false;  // general-purpose bit 11
  bool deflate = false;
  std::optional<std::uint32_t> declared_size = std::nullopt;  // the uncompressed size written, when not the true one
};

std::string make_zip(const std::vector<ZipEntry>& entries, const std::string& comment = "");

}  // namespace bridge::testing
