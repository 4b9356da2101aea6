#include "server/model/mesh_budget.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <meshoptimizer.h>

namespace bridge {
using nlohmann::ordered_json;

namespace {

constexpr int triangles_mode = 4;
constexpr unsigned element_array_buffer = 34963;

std::size_t component_size(int type) {
  switch (type) {
    case 5120:
    case 5121: return 1;
    case 5122:
    case 5123: return 2;
    case 5125:
    case 5126: return 4;
    default: return 0;
  }
}

std::size_t component_count(const std::string& type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4" || type == "MAT2") return 4;
  if (type == "MAT3") return 9;
  if (type == "MAT4") return 16;
  return 0;
}

const ordered_json* element(const ordered_json& json, const char* list, const ordered_json& index) {
  const auto it = json.find(list);
  if (it == json.end() || !it->is_array() || !is_size(index)) return nullptr;
  const auto i = index.get<std::size_t>();
  return i < it->size() ? &(*it)[i] : nullptr;
}

std::size_t accessor_count(const ordered_json& gltf, const ordered_json& index) {
  const ordered_json* accessor = element(gltf, "accessors", index);
  if (!accessor || !accessor->is_object()) return 0;
  const auto count = accessor->find("count");
  return count != accessor->end() && is_size(*count) ? count->get<std::size_t>() : 0;
}

int primitive_mode(const ordered_json& primitive) {
  const auto mode = primitive.find("mode");
  return mode != primitive.end() && mode->is_number_integer() ? mode->get<int>() : triangles_mode;
}

std::size_t primitive_triangles(const ordered_json& gltf, const ordered_json& primitive) {
  if (!primitive.is_object()) return 0;
  const auto indices = primitive.find("indices");
  std::size_t corners = 0;
  if (indices != primitive.end()) {
    corners = accessor_count(gltf, *indices);
  } else if (const auto attributes = primitive.find("attributes");
             attributes != primitive.end() && attributes->is_object() && attributes->contains("POSITION")) {
    corners = accessor_count(gltf, attributes->at("POSITION"));
  }
  switch (primitive_mode(primitive)) {
    case triangles_mode: return corners / 3;
    case 5:
    case 6: return corners >= 3 ? corners - 2 : 0;  // strips and fans
    default: return 0;
  }
}

std::string mesh_name(const ordered_json& mesh, std::size_t index) {
  if (mesh.is_object()) {
    const auto name = mesh.find("name");
    if (name != mesh.end() && name->is_string() && !name->get_ref<const std::string&>().empty())
      return name->get<std::string>();
  }
  return "mesh " + std::to_string(index);
}

// An accessor's bytes as they lie in the BIN buffer: where its first element starts,
// the distance between elements, and the size of one.
struct AccessorData {
  const char* first = nullptr;
  std::size_t count = 0;
  std::size_t stride = 0;
  std::size_t element_size = 0;
  int component_type = 0;
  std::size_t components = 0;
  bool normalized = false;
};

std::optional<AccessorData> accessor_data(const GltfDocument& document, const ordered_json& index) {
  const ordered_json& gltf = document.json;
  const ordered_json* accessor = element(gltf, "accessors", index);
  if (!accessor || !accessor->is_object() || accessor->contains("sparse") || !accessor->contains("bufferView"))
    return std::nullopt;
  const ordered_json* view = element(gltf, "bufferViews", (*accessor)["bufferView"]);
  if (!view || !view->is_object() || size_member(*view, "buffer", 1) != 0) return std::nullopt;
  AccessorData data;
  data.component_type = static_cast<int>(std::min<std::size_t>(size_member(*accessor, "componentType", 0), 1 << 20));
  data.components = component_count(accessor->value("type", std::string()));
  data.count = size_member(*accessor, "count", 0);
  data.normalized = accessor->value("normalized", false);
  data.element_size = component_size(data.component_type) * data.components;
  if (data.element_size == 0) return std::nullopt;
  data.stride = size_member(*view, "byteStride", 0);
  if (data.stride == 0) data.stride = data.element_size;
  const std::size_t view_offset = size_member(*view, "byteOffset", 0);
  const std::size_t view_length = size_member(*view, "byteLength", 0);
  const std::size_t offset = size_member(*accessor, "byteOffset", 0);
  if (view_offset > document.bin.size() || view_length > document.bin.size() - view_offset)
    throw ModelDamaged("a bufferView runs past its buffer");
  if (data.count > 0 && (offset > view_length || data.element_size > view_length - offset ||
                         (data.count - 1) > (view_length - offset - data.element_size) / data.stride))
    throw ModelDamaged("an accessor runs past its bufferView");
  data.first = document.bin.data() + view_offset + offset;
  return data;
}

std::vector<unsigned> read_indices(const AccessorData& data) {
  std::vector<unsigned> out(data.count);
  for (std::size_t i = 0; i < data.count; ++i) {
    const char* at = data.first + i * data.stride;
    if (data.component_type == 5121) {
      out[i] = static_cast<unsigned char>(*at);
    } else if (data.component_type == 5123) {
      std::uint16_t v;
      std::memcpy(&v, at, 2);
      out[i] = v;
    } else {
      std::uint32_t v;
      std::memcpy(&v, at, 4);
      out[i] = v;
    }
  }
  return out;
}

// Non-indexed triangles: corners that are the same vertex in every attribute are
// joined, so the simplifier sees connected surfaces (and UV seams stay seams).
std::vector<unsigned> welded_indices(const GltfDocument& document, const ordered_json& attributes, std::size_t count) {
  std::vector<meshopt_Stream> streams;
  for (const auto& [name, index] : attributes.items()) {
    auto data = accessor_data(document, index);
    if (!data || data->count != count) continue;
    streams.push_back({data->first, data->element_size, data->stride});
  }
  // Corners left over after the last whole triangle make none: they are not joined.
  const std::size_t corners = count / 3 * 3;
  std::vector<unsigned> remap(corners);
  meshopt_generateVertexRemapMulti(remap.data(), nullptr, corners, corners, streams.data(), streams.size());
  // Each joined vertex is represented by its first corner, so the vertex data stays.
  std::vector<unsigned> first(corners, 0);
  std::vector<bool> seen(corners, false);
  std::vector<unsigned> indices(corners);
  for (std::size_t i = 0; i < corners; ++i) {
    if (!seen[remap[i]]) {
      seen[remap[i]] = true;
      first[remap[i]] = static_cast<unsigned>(i);
    }
    indices[i] = first[remap[i]];
  }
  return indices;
}

// At most `target` triangles: first with the border locked, then free, then by the
// grid method, which reaches any count.
std::vector<unsigned> simplified(const std::vector<unsigned>& indices, const std::vector<float>& positions,
                                 std::size_t vertices, std::size_t target) {
  const std::size_t target_indices = target * 3;
  std::vector<unsigned> out(indices.size());
  for (const unsigned options : {unsigned{meshopt_SimplifyLockBorder}, 0u}) {
    const std::size_t n = meshopt_simplify(out.data(), indices.data(), indices.size(), positions.data(), vertices,
                                           3 * sizeof(float), target_indices, 1.0f, options, nullptr);
    // An empty result is no simplification: the next way is tried.
    if (n > 0 && n <= target_indices) {
      out.resize(n);
      return out;
    }
  }
  const std::size_t n = meshopt_simplifySloppy(out.data(), indices.data(), indices.size(), positions.data(), vertices,
                                               3 * sizeof(float), target_indices, 1.0f, nullptr);
  out.resize(std::min(n, target_indices));
  // The grid method may leave nothing of a small target: the first triangles then.
  if (out.empty())
    out.assign(indices.begin(),
               indices.begin() + static_cast<std::ptrdiff_t>(std::min(indices.size(), target_indices)));
  return out;
}

// Simplifies one primitive to `target` triangles; its new triangle count, or nothing
// when it cannot be read.
std::optional<std::size_t> simplify_primitive(GltfDocument& document, std::size_t mesh, std::size_t index,
                                              std::size_t target) {
  // A copy: adding to the document below may move what references point into.
  const ordered_json primitive = document.json["meshes"][mesh]["primitives"][index];
  if (!primitive.is_object() || primitive_mode(primitive) != triangles_mode) return std::nullopt;
  const auto attributes = primitive.find("attributes");
  if (attributes == primitive.end() || !attributes->is_object() || !attributes->contains("POSITION"))
    return std::nullopt;
  const auto position = accessor_data(document, attributes->at("POSITION"));
  if (!position || position->component_type != 5126 || position->components != 3) return std::nullopt;
  const std::size_t vertices = position->count;
  std::vector<float> positions(vertices * 3);
  for (std::size_t i = 0; i < vertices; ++i) std::memcpy(&positions[3 * i], position->first + i * position->stride, 12);

  std::vector<unsigned> indices;
  if (primitive.contains("indices")) {
    const auto data = accessor_data(document, primitive.at("indices"));
    if (!data || data->components != 1 ||
        (data->component_type != 5121 && data->component_type != 5123 && data->component_type != 5125))
      return std::nullopt;
    indices = read_indices(*data);
  } else {
    indices = welded_indices(document, *attributes, vertices);
  }
  indices.resize(indices.size() / 3 * 3);
  if (std::any_of(indices.begin(), indices.end(), [&](unsigned i) { return i >= vertices; }))
    throw ModelDamaged("an index names a vertex that is not there");

  const std::vector<unsigned> result = simplified(indices, positions, vertices, target);
  // The new list as 16-bit indices where they fit.
  std::string bytes;
  int component_type = 5125;
  if (vertices <= 65535) {
    component_type = 5123;
    bytes.resize(result.size() * 2);
    for (std::size_t i = 0; i < result.size(); ++i) {
      const auto v = static_cast<std::uint16_t>(result[i]);
      std::memcpy(bytes.data() + 2 * i, &v, 2);
    }
  } else {
    bytes.resize(result.size() * 4);
    std::memcpy(bytes.data(), result.data(), bytes.size());
  }
  const std::size_t view = add_buffer_view(document, bytes, element_array_buffer);
  auto& accessors = document.json["accessors"];
  accessors.push_back(ordered_json{
      {"bufferView", view}, {"componentType", component_type}, {"count", result.size()}, {"type", "SCALAR"}});
  document.json["meshes"][mesh]["primitives"][index]["indices"] = accessors.size() - 1;
  return result.size() / 3;
}

}  // namespace

std::vector<MeshTriangles> count_triangles(const ordered_json& gltf) {
  std::vector<MeshTriangles> out;
  const auto meshes = gltf.find("meshes");
  if (meshes == gltf.end() || !meshes->is_array()) return out;
  for (std::size_t m = 0; m < meshes->size(); ++m) {
    const ordered_json& mesh = (*meshes)[m];
    MeshTriangles counted{m, mesh_name(mesh, m), 0};
    if (mesh.is_object())
      if (const auto primitives = mesh.find("primitives"); primitives != mesh.end() && primitives->is_array())
        for (const auto& primitive : *primitives) counted.triangles += primitive_triangles(gltf, primitive);
    out.push_back(std::move(counted));
  }
  return out;
}

std::vector<SimplifiedMesh> simplify_meshes(GltfDocument& document, std::size_t budget) {
  std::vector<SimplifiedMesh> out;
  for (const MeshTriangles& counted : count_triangles(document.json)) {
    if (counted.triangles <= budget) continue;
    const std::size_t primitives = document.json["meshes"][counted.mesh]["primitives"].size();
    SimplifiedMesh done{counted.name, counted.triangles, 0};
    // Each primitive gets its share of the budget, so the mesh stays within it, and at
    // least one triangle: an emptied primitive would take its material out of the model.
    const std::size_t shared = budget > primitives ? budget - primitives : 0;
    for (std::size_t p = 0; p < primitives; ++p) {
      const std::size_t own =
          primitive_triangles(document.json, document.json["meshes"][counted.mesh]["primitives"][p]);
      const std::size_t share = static_cast<std::size_t>(static_cast<double>(shared) * own / counted.triangles);
      const std::size_t target = std::min(own, share + (own > 0 && budget > primitives ? 1 : 0));
      const auto after = simplify_primitive(document, counted.mesh, p, target);
      done.after += after ? *after : own;
    }
    out.push_back(std::move(done));
  }
  return out;
}

}  // namespace bridge
