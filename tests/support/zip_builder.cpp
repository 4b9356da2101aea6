/*
 * Writes ZIP archives field by field. One pass over the entries fills two buffers: `out` gets each
 * local header with its data, `directory` the matching central record, which points back to that
 * header's offset. The directory and the end record are appended last. There is no ZIP64 form, so
 * counts and sizes have to fit their 16-bit and 32-bit fields.
 */
#include "tests/support/zip_builder.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

#include <zlib.h>

namespace bridge::testing {
namespace {

// Table-driven CRC-32 with the reflected polynomial; the table is built once, on first use.
std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Appends the low `bytes` bytes of `v`, lowest first: 0x04034b50 in 4 bytes becomes 50 4B 03 04.
void put(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Raw deflate, as ZIP stores it.
std::string deflate_raw(const std::string& data) {
  z_stream z{};
  // Negative window bits leave out the zlib header and checksum.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH is enough.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries, const std::string& comment) {
  std::string out, directory;
  for (const auto& e : entries) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(e.data);
    const std::uint16_t flags = e.utf8_flag ? 0x0800 : 0;
    const std::string stored = e.deflate ? deflate_raw(e.data) : e.data;
    const std::uint16_t method = e.deflate ? 8 : 0;
    const auto compressed_size = static_cast<std::uint32_t>(stored.size());
    // Only this size can be made false; checksum and compressed size still describe the real data.
    const std::uint32_t size = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    put(out, 0x04034b50, 4);
    put(out, 20, 2);
    put(out, flags, 2);
    put(out, method, 2);
    put(out, 0, 4);  // time and date
    put(out, crc, 4);
    put(out, compressed_size, 4);
    put(out, size, 4);
    put(out, static_cast<std::uint32_t>(e.name.size()), 2);
    put(out, 0, 2);
    out += e.name;
    out += stored;

    put(directory, 0x02014b50, 4);
    put(directory, 20, 2);
    put(directory, 20, 2);
    put(directory, flags, 2);
    put(directory, method, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, compressed_size, 4);
    put(directory, size, 4);
    put(directory, static_cast<std::uint32_t>(e.name.size()), 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    // Names ending in a slash get the DOS directory attribute; the empty check comes first because
    // back() needs a character.
    put(directory, e.name.empty() || e.name.back() != '/' ? 0 : 0x10, 4);
    put(directory, offset, 4);
    directory += e.name;
  }
  // One stored entry "a" holding "hi" takes 30 + 1 + 2 bytes, so its directory starts at 33.
  const std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, static_cast<std::uint32_t>(entries.size()), 2);
  put(out, static_cast<std::uint32_t>(entries.size()), 2);
  put(out, static_cast<std::uint32_t>(directory.size()), 4);
  put(out, directory_offset, 4);
  put(out, static_cast<std::uint32_t>(comment.size()), 2);
  out += comment;
  return out;
}

}  // namespace bridge::testing
