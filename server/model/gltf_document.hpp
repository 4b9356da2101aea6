#pragma once
// A glTF asset held as its JSON and one binary buffer: what a GLB file carries, and
// what the other formats are turned into before they go to Roblox.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bridge {

// The model does not read as the format it is taken for; `what` says how, in words
// that name no library.
class ModelDamaged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GltfDocument {
  nlohmann::ordered_json json;
  std::string bin;  // buffers[0] of a GLB
};

// Where the chunks of a GLB lie; throws ModelDamaged when the header or the chunk
// table does not hold together. Needs only the bytes up to the JSON chunk's end.
struct GlbLayout {
  std::size_t json_offset = 0;
  std::size_t json_length = 0;
  std::size_t bin_offset = 0;  // 0 and 0: no BIN chunk
  std::size_t bin_length = 0;
};
inline constexpr std::size_t GLB_HEADER_BYTES = 20;  // file header + the first chunk's header
GlbLayout glb_layout(std::string_view head, std::size_t total_size);
// The BIN chunk's place, from the bytes after the JSON chunk.
void find_glb_bin(GlbLayout& layout, std::string_view chunk_header, std::size_t total_size);

// A whole number member of a glTF object (a count, an offset, an index): `otherwise`
// when absent; ModelDamaged when it is no whole number a size holds.
std::size_t size_member(const nlohmann::ordered_json& object, const char* name, std::size_t otherwise);
// True for a whole number of at least 0 (parsed or built, signed or not).
bool is_size(const nlohmann::ordered_json& value);

// The JSON of a GLB, an object; throws ModelDamaged otherwise.
nlohmann::ordered_json parse_gltf_json(std::string_view text);

GltfDocument read_glb(std::string_view bytes);
std::string write_glb(const GltfDocument& document);

// Appends `bytes` to the document's buffer at a 4-byte boundary, adds a bufferView for
// them and returns its index.
std::size_t add_buffer_view(GltfDocument& document, std::string_view bytes,
                            std::optional<unsigned> target = std::nullopt);

}  // namespace bridge
