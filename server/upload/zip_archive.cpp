#include "server/upload/zip_archive.hpp"

#include "server/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <zip.h>

namespace bridge {

namespace {

// The offset of the end-of-central-directory record, found as the standard ZIP test
// finds it: at the very end, or else the last signature within the final 64 KiB + 22
// bytes whose whole record is present. Bytes after the record are tolerated.
std::optional<std::size_t> end_record(std::string_view bytes) {
  constexpr std::size_t record = 22;
  constexpr std::string_view signature("PK\x05\x06", 4);
  if (bytes.size() < record) return std::nullopt;
  const std::size_t last = bytes.size() - record;
  if (bytes.substr(last, 4) == signature && bytes.substr(bytes.size() - 2) == std::string_view("\0\0", 2)) return last;
  const std::size_t window = std::min(bytes.size(), std::size_t{65536} + record);
  const std::size_t found = bytes.substr(bytes.size() - window).rfind(signature);
  if (found == std::string_view::npos) return std::nullopt;
  const std::size_t at = bytes.size() - window + found;
  if (at > last) return std::nullopt;  // the record is cut short
  return at;
}

}  // namespace

bool looks_like_zip(std::string_view bytes) { return end_record(bytes).has_value(); }

namespace {

std::string zip_failure(const char* what, zip_error_t* error) {
  std::string text = std::string(what) + ": " + zip_error_strerror(error);
  return text;
}

}  // namespace

void ZipArchive::Discard::operator()(::zip* archive) const { zip_discard(archive); }

namespace {

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct FileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipSource = std::unique_ptr<zip_source_t, SourceFree>;
using ZipFile = std::unique_ptr<zip_file_t, FileClose>;

// Owns a libzip error record for the length of one call.
class ZipError {
 public:
  ZipError() { zip_error_init(&error_); }
  ~ZipError() { zip_error_fini(&error_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  zip_error_t* get() { return &error_; }
  std::string text(const char* what) { return zip_failure(what, &error_); }

 private:
  zip_error_t error_;
};

}  // namespace

namespace {

// The last bytes of an archive in which the end record is looked for.
constexpr std::size_t end_window = 65536 + 22;

}  // namespace

bool looks_like_zip(const ByteBlocks& bytes) {
  const std::size_t tail = std::min(bytes.size(), end_window);
  return looks_like_zip(bytes.copy(bytes.size() - tail, tail));
}

ZipArchive::ZipArchive(std::string_view bytes) : ZipArchive(std::vector<std::string_view>{bytes}, bytes.size()) {}

ZipArchive::ZipArchive(const ByteBlocks& bytes) : ZipArchive(bytes.pieces(), bytes.size()) {}

ZipArchive::ZipArchive(std::vector<std::string_view> pieces, std::size_t size)
    : pieces_(std::move(pieces)), size_(size) {
  ZipError error;
  // The source reads the caller's buffers in place; nothing is copied.
  std::vector<zip_buffer_fragment_t> fragments;
  fragments.reserve(pieces_.size());
  for (const auto piece : pieces_)
    fragments.push_back({reinterpret_cast<zip_uint8_t*>(const_cast<char*>(piece.data())), piece.size()});
  ZipSource source(zip_source_buffer_fragment_create(fragments.data(), fragments.size(), 0, error.get()));
  if (!source) throw std::runtime_error(error.text("Cannot read ZIP archive"));
  archive_.reset(zip_open_from_source(source.get(), ZIP_RDONLY, error.get()));
  if (!archive_) throw std::runtime_error(error.text("Cannot open ZIP archive"));
  (void)source.release();  // the archive owns it now
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  names_.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
    if (!name) throw std::runtime_error(std::string("Cannot read ZIP entry name: ") + zip_strerror(archive_.get()));
    names_.emplace_back(name);
  }
}

std::string ZipArchive::bytes_at(std::size_t at, std::size_t length) const {
  std::string out;
  for (const auto piece : pieces_) {
    if (out.size() == length) break;
    if (at >= piece.size()) {
      at -= piece.size();
      continue;
    }
    out.append(piece.substr(at, length - out.size()));
    at = 0;
  }
  return out;
}

zip_stat_t ZipArchive::entry_stat(std::size_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0)
    throw std::runtime_error(std::string("Cannot read ZIP entry: ") + zip_strerror(archive_.get()));
  return stat;
}

void ZipArchive::read_entry(std::size_t index, const std::function<std::span<char>()>& room,
                            const std::function<void(std::size_t)>& written, std::uint64_t limit) const {
  const zip_stat_t declared = entry_stat(index);
  ZipFile file(zip_fopen_index(archive_.get(), index, 0));
  if (!file) throw std::runtime_error(std::string("Cannot open ZIP entry: ") + zip_strerror(archive_.get()));
  // An entry whose data is longer or shorter than its declared size is damaged, as the
  // standard reader holds; the longer one is stopped as soon as it passes the size.
  const bool sized = declared.valid & ZIP_STAT_SIZE;
  zip_uint64_t total = 0;
  for (;;) {
    std::span<char> into = room();
    char probe = 0;
    const bool full = into.empty();  // one more byte means the entry passes the limit
    if (full) into = std::span<char>(&probe, 1);
    const zip_int64_t n = zip_fread(file.get(), into.data(), into.size());
    if (n < 0) throw std::runtime_error(std::string("Cannot decompress ZIP entry: ") + zip_file_strerror(file.get()));
    if (n == 0) break;
    total += static_cast<zip_uint64_t>(n);
    if (sized && total > declared.size) throw std::runtime_error("ZIP entry is longer than its declared size");
    if (full) throw EntryTooLarge(limit);
    written(static_cast<std::size_t>(n));
  }
  if (sized && total != declared.size) throw std::runtime_error("ZIP entry is shorter than its declared size");
}

ByteBlocks ZipArchive::read(std::size_t index, std::uint64_t limit) const {
  const zip_stat_t declared = entry_stat(index);
  ByteBlocks out(static_cast<std::size_t>(std::min<std::uint64_t>(limit, ByteBlocks::npos)));
  if (declared.valid & ZIP_STAT_SIZE) {
    if (declared.size > limit) throw EntryTooLarge(limit);
    // The declared size is the archive's word only: reserve no more than the entry's
    // compressed bytes can inflate to (deflate stays below 1:1032), so a forged
    // directory cannot make the bridge reserve gigabytes up front.
    zip_uint64_t expected = declared.size;
    if (declared.valid & ZIP_STAT_COMP_SIZE)
      expected = std::min<zip_uint64_t>(expected, declared.comp_size * 1032 + 65536);
    out.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(expected, size_ * 1032ULL + 65536)));
  }
  // Inflated in place, in steps small enough that libzip's CRC runs over each one while
  // it is still in the cache.
  constexpr std::size_t step = 256 * 1024;
  const bool sized = declared.valid & ZIP_STAT_SIZE;
  const auto room = [&] {
    // At its declared size the entry must end: read_entry's one-byte probe tells a
    // longer one, with no block added for bytes that must not come.
    if (sized && out.size() >= declared.size) return std::span<char>();
    return out.room(step);
  };
  read_entry(
      index, room, [&](std::size_t n) { out.commit(n); }, limit);
  return out;
}

std::optional<ByteRange> ZipArchive::stored_range(std::size_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0) return std::nullopt;
  if (!(stat.valid & ZIP_STAT_COMP_METHOD) || stat.comp_method != ZIP_CM_STORE) return std::nullopt;
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) return std::nullopt;

  // Find the entry's local header through the central directory (ZIP64 archives are
  // left to the copying path).
  const std::size_t tail_start = size_ - std::min(size_, end_window);
  const std::string tail = bytes_at(tail_start, size_ - tail_start);
  const auto end_in_tail = end_record(tail);
  if (!end_in_tail) return std::nullopt;
  const std::string_view end = std::string_view(tail).substr(*end_in_tail);
  const std::size_t entries = little_endian(end, 10, 2);
  std::size_t at = little_endian(end, 16, 4);
  if (index >= entries) return std::nullopt;
  std::string header;
  for (std::size_t i = 0;; ++i) {
    if (at + 46 > size_) return std::nullopt;
    header = bytes_at(at, 46);
    if (little_endian(header, 0, 4) != 0x02014b50) return std::nullopt;
    if (i == index) break;
    at += 46 + little_endian(header, 28, 2) + little_endian(header, 30, 2) + little_endian(header, 32, 2);
  }
  // Offsets as 64-bit values: a forged 32-bit offset must not wrap around the checks.
  const std::size_t size = little_endian(header, 24, 4);
  const std::size_t local = little_endian(header, 42, 4);
  if (size == 0xFFFFFFFF || local == 0xFFFFFFFF || size != stat.size) return std::nullopt;
  if (local + 30 > size_) return std::nullopt;
  const std::string local_header = bytes_at(local, 30);
  if (little_endian(local_header, 0, 4) != 0x04034b50) return std::nullopt;
  const std::size_t data = local + 30 + little_endian(local_header, 26, 2) + little_endian(local_header, 28, 2);
  if (data + size > size_) return std::nullopt;

  // Reading it through libzip once checks the CRC without keeping a copy.
  std::array<char, 64 * 1024> scratch;
  read_entry(
      index, [&] { return std::span<char>(scratch); }, [](std::size_t) {}, ByteBlocks::npos);
  return ByteRange{data, size};
}

}  // namespace bridge
