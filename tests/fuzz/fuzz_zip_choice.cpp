// The ZIP path of an import on arbitrary bytes: the test, the names, the choice and
// the read of the chosen entry. Failures must be exceptions, never crashes.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "server/upload/import_format.hpp"
#include "server/upload/zip_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!bridge::looks_like_zip(bytes)) return 0;
  try {
    const bridge::ZipArchive archive(bytes);
    (void)bridge::bracketed_names(archive.names());
    const auto chosen = bridge::choose_zip_entry(archive.names(), bridge::target_extensions("gltf"));
    if (!chosen) return 0;
    if (auto range = archive.stored_range(chosen->index)) {
      if (range->offset + range->length > bytes.size()) __builtin_trap();
    } else {
      (void)archive.read(chosen->index, 64u << 20);
    }
  } catch (const std::runtime_error&) {}
  return 0;
}
