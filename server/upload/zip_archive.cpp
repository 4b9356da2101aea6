#include "server/upload/zip_archive.hpp"

#include "server/text.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <zip.h>

namespace bridge {

namespace {

// The offset of the end-of-central-directory record, if the bytes end with one.
std::optional<std::size_t> end_record(std::string_view bytes) {
  constexpr std::size_t record = 22;
  if (bytes.size() < record) return std::nullopt;
  auto is_record_at = [&](std::size_t at) {
    if (bytes.compare(at, 4, "PK\x05\x06") != 0) return false;
    const std::size_t comment = static_cast<unsigned char>(bytes[at + 20]) |
                                (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 21])) << 8);
    return at + record + comment == bytes.size();
  };
  const std::size_t last = bytes.size() - record;
  const std::size_t lowest = last > 65535 ? last - 65535 : 0;  // the comment is at most 64 KiB
  for (std::size_t at = last;; --at) {
    if (is_record_at(at)) return at;
    if (at == lowest) return std::nullopt;
  }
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

ZipArchive::ZipArchive(std::string_view bytes) : bytes_(bytes) {
  ZipError error;
  // The source reads the caller's buffer in place; nothing is copied.
  ZipSource source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, error.get()));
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

void ZipArchive::read_entry(std::size_t index, const std::function<void(std::string_view)>& piece) const {
  ZipFile file(zip_fopen_index(archive_.get(), index, 0));
  if (!file) throw std::runtime_error(std::string("Cannot open ZIP entry: ") + zip_strerror(archive_.get()));
  char chunk[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
    if (n < 0) throw std::runtime_error(std::string("Cannot decompress ZIP entry: ") + zip_file_strerror(file.get()));
    if (n == 0) break;
    piece(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
}

std::string ZipArchive::read(std::size_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0)
    throw std::runtime_error(std::string("Cannot read ZIP entry: ") + zip_strerror(archive_.get()));
  std::string out;
  if (stat.valid & ZIP_STAT_SIZE) {
    // The declared size is the archive's word only: reserve no more than the entry's
    // compressed bytes can inflate to (deflate stays below 1:1032), so a forged
    // directory cannot make the bridge reserve gigabytes up front.
    zip_uint64_t expected = stat.size;
    if (stat.valid & ZIP_STAT_COMP_SIZE) expected = std::min<zip_uint64_t>(expected, stat.comp_size * 1032 + 65536);
    out.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(expected, bytes_.size() * 1032ULL + 65536)));
  }
  read_entry(index, [&](std::string_view piece) { out.append(piece); });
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
  const auto end = end_record(bytes_);
  if (!end) return std::nullopt;
  const std::size_t entries = little_endian(bytes_, *end + 10, 2);
  std::size_t at = little_endian(bytes_, *end + 16, 4);
  if (index >= entries) return std::nullopt;
  for (std::size_t i = 0;; ++i) {
    if (at + 46 > bytes_.size() || little_endian(bytes_, at, 4) != 0x02014b50) return std::nullopt;
    if (i == index) break;
    at += 46 + little_endian(bytes_, at + 28, 2) + little_endian(bytes_, at + 30, 2) + little_endian(bytes_, at + 32, 2);
  }
  // Offsets as 64-bit values: a forged 32-bit offset must not wrap around the checks.
  const std::size_t size = little_endian(bytes_, at + 24, 4);
  const std::size_t local = little_endian(bytes_, at + 42, 4);
  if (size == 0xFFFFFFFF || local == 0xFFFFFFFF || size != stat.size) return std::nullopt;
  if (local + 30 > bytes_.size() || little_endian(bytes_, local, 4) != 0x04034b50) return std::nullopt;
  const std::size_t data = local + 30 + little_endian(bytes_, local + 26, 2) + little_endian(bytes_, local + 28, 2);
  if (data + size > bytes_.size()) return std::nullopt;

  // Reading it through libzip once checks the CRC without keeping a copy.
  read_entry(index, [](std::string_view) {});
  return ByteRange{data, size};
}

}  // namespace bridge
