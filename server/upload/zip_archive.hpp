#pragma once
// Reading a downloaded ZIP archive from memory.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/outbound/byte_blocks.hpp"

struct zip;
struct zip_stat;

namespace bridge {

// The standard ZIP test: a whole end-of-central-directory record within the last
// 64 KiB + 22 bytes (room for an archive comment); bytes after it are tolerated.
bool looks_like_zip(std::string_view bytes);
bool looks_like_zip(const ByteBlocks& bytes);

// The entry is longer than the limit it was read with.
class EntryTooLarge : public std::runtime_error {
 public:
  explicit EntryTooLarge(std::uint64_t limit)
      : std::runtime_error("ZIP entry is larger than " + std::to_string(limit) + " bytes"), limit_(limit) {}
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
};

// Where the bytes of a stored (uncompressed, unencrypted) entry lie in the archive.
struct ByteRange {
  std::size_t offset;
  std::size_t length;
};

class ZipArchive {
 public:
  // Throws std::runtime_error when the archive cannot be read (damaged directory, ...).
  // The bytes are read where they lie and must outlive the archive.
  explicit ZipArchive(std::string_view bytes);
  explicit ZipArchive(const ByteBlocks& bytes);
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Entry names in central-directory order, as UTF-8: decoded as UTF-8 when the
  // entry's language-encoding flag is set, as code page 437 otherwise.
  const std::vector<std::string>& names() const { return names_; }

  // The uncompressed bytes of entry `index`, inflated straight into blocks of their
  // own. Throws EntryTooLarge past `limit` bytes (at once when its declared size is
  // larger), std::runtime_error when it cannot be read, its CRC does not match or its
  // length differs from its declared size.
  ByteBlocks read(std::size_t index, std::uint64_t limit) const;

  // For a stored entry whose CRC matches: where its bytes lie in the archive, so
  // they can be sent from there without a copy. Nothing for any other entry.
  std::optional<ByteRange> stored_range(std::size_t index) const;

 private:
  struct Discard {
    void operator()(::zip* archive) const;
  };
  ZipArchive(std::vector<std::string_view> pieces, std::size_t size);
  struct zip_stat entry_stat(std::size_t index) const;
  // Reads entry `index` to its end, which makes libzip check its CRC, into the room
  // `room` gives (an empty room ends the read with EntryTooLarge if bytes are left),
  // telling `written` how much went in; checks its length against the declared size.
  void read_entry(std::size_t index, const std::function<std::span<char>()>& room,
                  const std::function<void(std::size_t)>& written, std::uint64_t limit) const;
  // A few bytes at `at` (fewer at the end), wherever they lie.
  std::string bytes_at(std::size_t at, std::size_t length) const;

  std::vector<std::string_view> pieces_;  // the archive's bytes, in order
  std::size_t size_ = 0;
  std::unique_ptr<::zip, Discard> archive_;
  std::vector<std::string> names_;
};

}  // namespace bridge
