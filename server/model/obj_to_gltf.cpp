#include "server/model/obj_to_gltf.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <tiny_obj_loader.h>

#include "server/text.hpp"

namespace bridge {
using nlohmann::ordered_json;

namespace {

constexpr unsigned array_buffer = 34962;
constexpr unsigned element_array_buffer = 34963;
constexpr float grey = 0.5f;

// .mtl files read from beside the OBJ; a missing one leaves its materials out.
class MtlFromArchive : public tinyobj::MaterialReader {
 public:
  MtlFromArchive(const std::string& folder, const ModelFileLookup& files, std::vector<std::string>& notes)
      : folder_(folder), files_(files), notes_(notes) {}

  bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                  std::map<std::string, int>* names, std::string* warn, std::string* err) override {
    const auto path = resolve_model_path(folder_, name, false);
    auto text = path && files_ ? files_(*path) : std::nullopt;
    if (!text) {
      notes_.push_back("material file " + name + " is not there: plain grey");
      return false;
    }
    mtl_folder_ = folder_of(*path);
    std::istringstream in(std::move(*text));
    tinyobj::LoadMtl(names, materials, &in, warn, err);
    return true;
  }
  const std::string& mtl_folder() const { return mtl_folder_; }

 private:
  const std::string& folder_;
  const ModelFileLookup& files_;
  std::vector<std::string>& notes_;
  std::string mtl_folder_;
};

template <typename T>
std::string bytes_of(const std::vector<T>& values) {
  std::string out(values.size() * sizeof(T), '\0');
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

std::size_t add_accessor(GltfDocument& document, std::string_view bytes, int component_type, std::size_t count,
                         const char* type, unsigned target) {
  const std::size_t view = add_buffer_view(document, bytes, target);
  auto& accessors = document.json["accessors"];
  if (!accessors.is_array()) accessors = ordered_json::array();
  accessors.push_back(
      ordered_json{{"bufferView", view}, {"componentType", component_type}, {"count", count}, {"type", type}});
  return accessors.size() - 1;
}

struct Corner {
  int v, vt, vn;
  bool operator<(const Corner& o) const { return std::tie(v, vt, vn) < std::tie(o.v, o.vt, o.vn); }
};

// One primitive: the corners of its triangles, each distinct corner one vertex.
struct Primitive {
  std::vector<Corner> corners;
};

std::string image_type(std::string_view bytes) {
  if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  return "";
}

class Builder {
 public:
  Builder(const tinyobj::attrib_t& attrib, ConvertedObj& out) : attrib_(attrib), out_(out) {
    out_.document.json = ordered_json{{"asset", {{"version", "2.0"}, {"generator", "Ondrix Roblox Bridge"}}}};
  }

  void add_mesh(const std::string& name, const std::map<int, Primitive>& by_material,
                const std::vector<std::size_t>& materials) {
    ordered_json primitives = ordered_json::array();
    for (const auto& [material, primitive] : by_material) {
      if (primitive.corners.empty()) continue;
      primitives.push_back(make_primitive(primitive, materials.at(static_cast<std::size_t>(material + 1))));
    }
    if (primitives.empty()) return;
    auto& json = out_.document.json;
    auto& meshes = json["meshes"];
    if (!meshes.is_array()) meshes = ordered_json::array();
    meshes.push_back(ordered_json{{"name", name}, {"primitives", std::move(primitives)}});
    const std::size_t mesh = meshes.size() - 1;
    auto& nodes = json["nodes"];  // (may move `meshes`)
    if (!nodes.is_array()) nodes = ordered_json::array();
    nodes.push_back(ordered_json{{"name", name}, {"mesh", mesh}});
  }

  void finish() {
    auto& json = out_.document.json;
    ordered_json roots = ordered_json::array();
    for (std::size_t i = 0; i < json["nodes"].size(); ++i) roots.push_back(i);
    json["scenes"] = ordered_json::array({ordered_json{{"nodes", std::move(roots)}}});
    json["scene"] = 0;
  }

  // A glTF material; its index.
  std::size_t add_material(ordered_json material) {
    auto& materials = out_.document.json["materials"];
    if (!materials.is_array()) materials = ordered_json::array();
    materials.push_back(std::move(material));
    return materials.size() - 1;
  }

  std::size_t add_texture(std::string_view bytes, const std::string& type) {
    auto& json = out_.document.json;
    const std::size_t view = add_buffer_view(out_.document, bytes);
    for (const char* list : {"images", "textures"})
      if (!json[list].is_array()) json[list] = ordered_json::array();
    json["images"].push_back(ordered_json{{"bufferView", view}, {"mimeType", type}});
    json["textures"].push_back(ordered_json{{"source", json["images"].size() - 1}});
    return json["textures"].size() - 1;
  }

 private:
  ordered_json make_primitive(const Primitive& primitive, std::size_t material) {
    std::map<Corner, unsigned> vertex_of;
    std::vector<unsigned> indices;
    std::vector<Corner> vertices;
    bool normals = true, uvs = true;
    indices.reserve(primitive.corners.size());
    for (const Corner& c : primitive.corners) {
      const auto [at, added] = vertex_of.emplace(c, static_cast<unsigned>(vertices.size()));
      if (added) {
        vertices.push_back(c);
        normals = normals && c.vn >= 0 && 3 * static_cast<std::size_t>(c.vn) + 2 < attrib_.normals.size();
        uvs = uvs && c.vt >= 0 && 2 * static_cast<std::size_t>(c.vt) + 1 < attrib_.texcoords.size();
      }
      indices.push_back(at->second);
    }
    std::vector<float> positions, normal_values, uv_values;
    std::array<float, 3> low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::max()};
    std::array<float, 3> high{-low[0], -low[0], -low[0]};
    for (const Corner& c : vertices) {
      for (int k = 0; k < 3; ++k) {
        const float p = static_cast<float>(attrib_.vertices[3 * static_cast<std::size_t>(c.v) + k]);
        positions.push_back(p);
        low[k] = std::min(low[k], p);
        high[k] = std::max(high[k], p);
        if (normals)
          normal_values.push_back(static_cast<float>(attrib_.normals[3 * static_cast<std::size_t>(c.vn) + k]));
      }
      if (uvs) {
        // OBJ's v runs up from the image's bottom, glTF's down from its top.
        uv_values.push_back(static_cast<float>(attrib_.texcoords[2 * static_cast<std::size_t>(c.vt)]));
        uv_values.push_back(1.0f - static_cast<float>(attrib_.texcoords[2 * static_cast<std::size_t>(c.vt) + 1]));
      }
    }
    auto& doc = out_.document;
    ordered_json attributes;
    attributes["POSITION"] = add_accessor(doc, bytes_of(positions), 5126, vertices.size(), "VEC3", array_buffer);
    doc.json["accessors"].back()["min"] = low;
    doc.json["accessors"].back()["max"] = high;
    if (normals)
      attributes["NORMAL"] = add_accessor(doc, bytes_of(normal_values), 5126, vertices.size(), "VEC3", array_buffer);
    if (uvs)
      attributes["TEXCOORD_0"] = add_accessor(doc, bytes_of(uv_values), 5126, vertices.size(), "VEC2", array_buffer);
    std::size_t index_accessor;
    if (vertices.size() <= 65535) {
      std::vector<std::uint16_t> small(indices.begin(), indices.end());
      index_accessor = add_accessor(doc, bytes_of(small), 5123, small.size(), "SCALAR", element_array_buffer);
    } else {
      index_accessor = add_accessor(doc, bytes_of(indices), 5125, indices.size(), "SCALAR", element_array_buffer);
    }
    return ordered_json{{"attributes", std::move(attributes)}, {"indices", index_accessor}, {"material", material}};
  }

  const tinyobj::attrib_t& attrib_;
  ConvertedObj& out_;
};

ordered_json plain_material(const std::string& name, std::array<float, 4> colour) {
  return ordered_json{
      {"name", name},
      {"pbrMetallicRoughness", {{"baseColorFactor", colour}, {"metallicFactor", 0.0}, {"roughnessFactor", 1.0}}}};
}

// The OBJ without its skin-weight ("vw") lines: the reader turns their joint numbers
// into int unchecked, and a model for Roblox carries no weights this way.
std::string without_skin_weights(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    const std::string_view first = trim(line, " \t");
    const bool weights = first.size() > 2 && first.substr(0, 2) == "vw" && (first[2] == ' ' || first[2] == '\t');
    if (!weights) out.append(line);
    start = end;
  }
  return out;
}

}  // namespace

ConvertedObj obj_to_gltf(std::string_view obj_text, const std::string& folder, const ModelFileLookup& files) {
  ConvertedObj out;
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  MtlFromArchive mtl(folder, files, out.notes);
  std::istringstream in{without_skin_weights(obj_text)};
  tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &mtl, true, false);

  // Faces whose corners name vertices that are not there are dropped.
  const auto count_of = [](const std::vector<tinyobj::real_t>& values, int per) {
    return static_cast<int>(std::min<std::size_t>(values.size() / per, std::numeric_limits<int>::max()));
  };
  const int vertex_count = count_of(attrib.vertices, 3);
  std::vector<std::map<int, Primitive>> meshes(shapes.size());
  std::set<int> used;
  std::size_t faces = 0;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const tinyobj::mesh_t& mesh = shapes[s].mesh;
    std::size_t at = 0;
    for (std::size_t f = 0; f < mesh.num_face_vertices.size(); ++f) {
      const std::size_t n = mesh.num_face_vertices[f];
      if (at + n > mesh.indices.size()) break;
      bool whole = n == 3;
      for (std::size_t k = 0; k < n && whole; ++k)
        whole = mesh.indices[at + k].vertex_index >= 0 && mesh.indices[at + k].vertex_index < vertex_count;
      int material = f < mesh.material_ids.size() ? mesh.material_ids[f] : -1;
      if (material < -1 || material >= static_cast<int>(materials.size())) material = -1;
      if (whole) {
        auto& corners = meshes[s][material].corners;
        for (std::size_t k = 0; k < 3; ++k) {
          const auto& i = mesh.indices[at + k];
          corners.push_back({i.vertex_index, i.texcoord_index, i.normal_index});
        }
        used.insert(material);
        ++faces;
      }
      at += n;
    }
  }
  if (faces == 0) throw ModelDamaged("it has no faces");

  Builder builder(attrib, out);
  // glTF materials for those the faces use: [0] for faces without one.
  std::vector<std::size_t> material_index(materials.size() + 1, 0);
  std::map<std::string, std::size_t> texture_of;
  for (const int m : used) {
    if (m < 0) {
      material_index[0] = builder.add_material(plain_material("default", {grey, grey, grey, 1.0f}));
      continue;
    }
    const tinyobj::material_t& source = materials[static_cast<std::size_t>(m)];
    const float alpha = std::clamp(static_cast<float>(source.dissolve), 0.0f, 1.0f);
    ordered_json material =
        plain_material(source.name, {static_cast<float>(source.diffuse[0]), static_cast<float>(source.diffuse[1]),
                                     static_cast<float>(source.diffuse[2]), alpha});
    if (alpha < 1.0f) material["alphaMode"] = "BLEND";
    if (!source.diffuse_texname.empty()) {
      const auto path = resolve_model_path(mtl.mtl_folder(), source.diffuse_texname, false);
      auto bytes = path && files ? files(*path) : std::nullopt;
      const std::string type = bytes ? image_type(*bytes) : "";
      if (type.empty()) {
        out.notes.push_back("texture " + source.diffuse_texname + (bytes ? " is not PNG or JPEG" : " is not there") +
                            ": plain grey");
        material["pbrMetallicRoughness"]["baseColorFactor"] = {grey, grey, grey, alpha};
      } else {
        auto known = texture_of.find(*path);
        if (known == texture_of.end()) {
          known = texture_of.emplace(*path, builder.add_texture(*bytes, type)).first;
          ++out.textures;
        }
        material["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", known->second}};
      }
    }
    material_index[static_cast<std::size_t>(m) + 1] = builder.add_material(std::move(material));
    ++out.materials;
  }
  for (std::size_t s = 0; s < shapes.size(); ++s)
    builder.add_mesh(shapes[s].name.empty() ? "mesh " + std::to_string(s) : shapes[s].name, meshes[s], material_index);
  builder.finish();
  return out;
}

}  // namespace bridge
