#pragma once
// Reading a downloaded ZIP archive from memory.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace bridge {

// The standard ZIP test: a whole end-of-central-directory record at the end, allowing
// for an archive comment of up to 64 KiB.
bool looks_like_zip(std::string_view bytes);

// Where the bytes of a stored (uncompressed, unencrypted) entry lie in the archive.
struct ByteRange {
  std::size_t offset;
  std::size_t length;
};

class ZipArchive {
 public:
  // Throws std::runtime_error when the archive cannot be read (damaged directory, ...).
  explicit ZipArchive(std::string_view bytes);
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Entry names in central-directory order, as UTF-8: decoded as UTF-8 when the
  // entry's language-encoding flag is set, as code page 437 otherwise.
  const std::vector<std::string>& names() const { return names_; }

  // The uncompressed bytes of entry `index`; throws when it cannot be read or its
  // CRC does not match.
  std::string read(std::size_t index) const;

  // For a stored entry whose CRC matches: where its bytes lie in the archive, so
  // they can be sent from there without a copy. Nothing for any other entry.
  std::optional<ByteRange> stored_range(std::size_t index) const;

 private:
  struct Discard {
    void operator()(::zip* archive) const;
  };
  // Reads entry `index` to its end, which makes libzip check its CRC, handing each
  // piece to `piece`.
  void read_entry(std::size_t index, const std::function<void(std::string_view)>& piece) const;

  std::string_view bytes_;
  std::unique_ptr<::zip, Discard> archive_;
  std::vector<std::string> names_;
};

}  // namespace bridge
