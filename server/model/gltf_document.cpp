#include "server/model/gltf_document.hpp"

#include "server/text.hpp"

namespace bridge {
using nlohmann::ordered_json;

namespace {

constexpr std::uint32_t glb_magic = 0x46546C67;  // "glTF"
constexpr std::uint32_t json_chunk = 0x4E4F534A;
constexpr std::uint32_t bin_chunk = 0x004E4942;

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

GlbLayout glb_layout(std::string_view head, std::size_t total_size) {
  if (head.size() < GLB_HEADER_BYTES || little_endian(head, 0, 4) != glb_magic)
    throw ModelDamaged("it has no GLB header");
  if (little_endian(head, 4, 4) != 2) throw ModelDamaged("it is not glTF version 2");
  const std::size_t declared = little_endian(head, 8, 4);
  if (declared > total_size || declared < GLB_HEADER_BYTES)
    throw ModelDamaged("its header gives a length of " + std::to_string(declared) + " bytes for a file of " +
                       std::to_string(total_size));
  GlbLayout layout;
  layout.json_length = little_endian(head, 12, 4);
  if (little_endian(head, 16, 4) != json_chunk) throw ModelDamaged("its first chunk is not JSON");
  layout.json_offset = GLB_HEADER_BYTES;
  if (layout.json_length > declared - GLB_HEADER_BYTES) throw ModelDamaged("its JSON chunk runs past the file");
  return layout;
}

void find_glb_bin(GlbLayout& layout, std::string_view chunk_header, std::size_t total_size) {
  const std::size_t at = layout.json_offset + layout.json_length;
  if (chunk_header.size() < 8 || at + 8 > total_size) return;
  if (little_endian(chunk_header, 4, 4) != bin_chunk) return;
  const std::size_t length = little_endian(chunk_header, 0, 4);
  if (length > total_size - at - 8) throw ModelDamaged("its BIN chunk runs past the file");
  layout.bin_offset = at + 8;
  layout.bin_length = length;
}

bool is_size(const ordered_json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

std::size_t size_member(const ordered_json& object, const char* name, std::size_t otherwise) {
  const auto it = object.find(name);
  if (it == object.end()) return otherwise;
  if (!is_size(*it)) throw ModelDamaged(std::string("a ") + name + " is no whole number");
  return it->get<std::size_t>();
}

ordered_json parse_gltf_json(std::string_view text) {
  ordered_json json = ordered_json::parse(text, nullptr, false);
  if (json.is_discarded()) throw ModelDamaged("its JSON does not parse");
  if (!json.is_object()) throw ModelDamaged("its JSON is not an object");
  return json;
}

GltfDocument read_glb(std::string_view bytes) {
  GlbLayout layout = glb_layout(bytes, bytes.size());
  const std::size_t after_json = layout.json_offset + layout.json_length;
  find_glb_bin(layout, bytes.substr(std::min(after_json, bytes.size()), 8), bytes.size());
  GltfDocument document;
  document.json = parse_gltf_json(bytes.substr(layout.json_offset, layout.json_length));
  document.bin = std::string(bytes.substr(layout.bin_offset, layout.bin_length));
  return document;
}

std::string write_glb(const GltfDocument& document) {
  // Invalid UTF-8 in a name becomes U+FFFD rather than failing the whole model.
  std::string json = document.json.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  json.resize(padded(json.size()), ' ');
  const bool has_bin = !document.bin.empty();
  const std::size_t bin_length = padded(document.bin.size());
  const std::size_t total = 12 + 8 + json.size() + (has_bin ? 8 + bin_length : 0);
  if (total > 0xFFFFFFFFu) throw ModelDamaged("it would make a GLB larger than 4 GB");
  std::string out;
  out.reserve(total);
  put_u32(out, glb_magic);
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(total));
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  put_u32(out, json_chunk);
  out += json;
  if (has_bin) {
    put_u32(out, static_cast<std::uint32_t>(bin_length));
    put_u32(out, bin_chunk);
    out += document.bin;
    out.resize(total, '\0');
  }
  return out;
}

std::size_t add_buffer_view(GltfDocument& document, std::string_view bytes, std::optional<unsigned> target) {
  // Both lists exist before either is held: adding a member may move the others.
  ordered_json& json = document.json;
  if (!json.contains("buffers") || !json["buffers"].is_array() || json["buffers"].empty())
    json["buffers"] = ordered_json::array({ordered_json::object()});
  if (!json.contains("bufferViews") || !json["bufferViews"].is_array()) json["bufferViews"] = ordered_json::array();
  document.bin.resize(padded(document.bin.size()), '\0');
  ordered_json view{{"buffer", 0}, {"byteOffset", document.bin.size()}, {"byteLength", bytes.size()}};
  if (target) view["target"] = *target;
  document.bin.append(bytes);
  json["bufferViews"].push_back(std::move(view));
  json["buffers"][0]["byteLength"] = document.bin.size();
  return json["bufferViews"].size() - 1;
}

}  // namespace bridge
