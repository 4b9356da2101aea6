#include "server/model/gltf_pack.hpp"

#include <vector>

#include "server/text.hpp"

namespace bridge {
using nlohmann::ordered_json;

namespace {

struct Reader {
  const std::string& folder;
  const ModelFileLookup& files;
  std::set<std::string>& read;

  // The bytes a buffer's or image's URI names, and the media type a data: URI gives.
  DataUri bytes_of(const std::string& uri) const {
    if (auto data = read_data_uri(uri)) return std::move(*data);
    const auto path = resolve_model_path(folder, uri, true);
    std::optional<std::string> bytes = path && files ? files(*path) : std::nullopt;
    if (!bytes) throw MissingModelFile(uri);
    read.insert(*path);
    return {"", std::move(*bytes)};
  }
};

std::string image_type(const DataUri& image, const std::string& uri) {
  if (!image.media_type.empty()) return image.media_type;
  const std::string_view b = image.bytes;
  if (b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  const std::string lower = ascii_lower(uri);
  if (lower.ends_with(".ktx2")) return "image/ktx2";
  if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) return "image/jpeg";
  return "image/png";
}

std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

PackedGltf pack_gltf(std::string_view gltf_text, const std::string& folder, const ModelFileLookup& files) {
  PackedGltf packed;
  GltfDocument& document = packed.document;
  document.json = parse_gltf_json(gltf_text);
  ordered_json& json = document.json;
  const Reader reader{folder, files, packed.files};

  // Every buffer goes into the one BIN buffer, each at a 4-byte boundary.
  std::vector<std::size_t> base;
  if (auto buffers = json.find("buffers"); buffers != json.end()) {
    if (!buffers->is_array()) throw ModelDamaged("its buffers are not a list");
    for (const auto& buffer : *buffers) {
      if (!buffer.is_object()) throw ModelDamaged("a buffer is not an object");
      document.bin.resize(padded(document.bin.size()), '\0');
      base.push_back(document.bin.size());
      const auto uri = buffer.find("uri");
      const std::size_t declared = size_member(buffer, "byteLength", 0);
      std::string bytes;
      if (uri != buffer.end()) {
        if (!uri->is_string()) throw ModelDamaged("a buffer's uri is not text");
        bytes = reader.bytes_of(uri->get<std::string>()).bytes;
      }
      if (bytes.size() < declared) throw ModelDamaged("a buffer is shorter than its byteLength");
      document.bin += bytes;
    }
  }
  if (auto views = json.find("bufferViews"); views != json.end()) {
    if (!views->is_array()) throw ModelDamaged("its bufferViews are not a list");
    for (auto& view : *views) {
      if (!view.is_object() || !view.contains("buffer") || !is_size(view["buffer"]))
        throw ModelDamaged("a bufferView names no buffer");
      const auto index = view["buffer"].get<std::size_t>();
      if (index >= base.size()) throw ModelDamaged("a bufferView names a buffer that is not there");
      view["buffer"] = 0;
      view["byteOffset"] = base[index] + size_member(view, "byteOffset", 0);
    }
  }
  json["buffers"] = ordered_json::array({ordered_json{{"byteLength", document.bin.size()}}});

  // Images with a URI become bufferViews of the BIN buffer.
  if (json.contains("images")) {
    if (!json["images"].is_array()) throw ModelDamaged("its images are not a list");
    for (std::size_t i = 0; i < json["images"].size(); ++i) {
      // Looked up afresh each time: adding a bufferView may move the lists.
      const ordered_json image = json["images"][i];
      if (!image.is_object()) throw ModelDamaged("an image is not an object");
      const auto uri = image.find("uri");
      if (uri == image.end()) continue;
      if (!uri->is_string()) throw ModelDamaged("an image's uri is not text");
      const std::string text = uri->get<std::string>();
      const DataUri bytes = reader.bytes_of(text);
      const std::size_t view = add_buffer_view(document, bytes.bytes);
      ordered_json& changed = json["images"][i];
      changed.erase("uri");
      changed["bufferView"] = view;
      changed["mimeType"] = image_type(bytes, text);
    }
  }
  if (document.bin.empty() && !json.contains("bufferViews")) json.erase("buffers");
  return packed;
}

}  // namespace bridge
