#include "tests/support/model_files.hpp"

#include <algorithm>
#include <cstring>

namespace bridge::testing {
using nlohmann::ordered_json;

TestPrimitive grid(int columns, int rows, float x0) {
  TestPrimitive p;
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= columns; ++x) {
      p.positions.insert(p.positions.end(), {x0 + static_cast<float>(x), static_cast<float>(y), 0.0f});
      p.uvs.insert(p.uvs.end(), {static_cast<float>(x) / columns, static_cast<float>(y) / rows});
    }
  const auto at = [&](int x, int y) { return static_cast<std::uint32_t>(y * (columns + 1) + x); };
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      p.indices.insert(p.indices.end(),
                       {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y), at(x + 1, y + 1), at(x, y + 1)});
  return p;
}

namespace {

template <typename T>
std::string bytes_of(const std::vector<T>& values) {
  std::string out(values.size() * sizeof(T), '\0');
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

std::size_t accessor(GltfDocument& d, const std::string& bytes, int type, std::size_t count, const char* kind) {
  const std::size_t view = add_buffer_view(d, bytes);
  d.json["accessors"].push_back(
      ordered_json{{"bufferView", view}, {"componentType", type}, {"count", count}, {"type", kind}});
  return d.json["accessors"].size() - 1;
}

}  // namespace

GltfDocument document_of(const std::vector<TestPrimitive>& primitives, const std::string& name) {
  GltfDocument d;
  d.json = ordered_json{{"asset", {{"version", "2.0"}}}, {"accessors", ordered_json::array()}};
  ordered_json list = ordered_json::array();
  int materials = 0;
  for (const auto& p : primitives) {
    ordered_json attributes{{"POSITION", accessor(d, bytes_of(p.positions), 5126, p.positions.size() / 3, "VEC3")}};
    if (!p.uvs.empty()) attributes["TEXCOORD_0"] = accessor(d, bytes_of(p.uvs), 5126, p.uvs.size() / 2, "VEC2");
    const std::size_t indices = accessor(d, bytes_of(p.indices), 5125, p.indices.size(), "SCALAR");
    list.push_back(ordered_json{{"attributes", attributes}, {"indices", indices}, {"material", p.material}});
    materials = std::max(materials, p.material + 1);
  }
  d.json["meshes"] = ordered_json::array({ordered_json{{"name", name}, {"primitives", list}}});
  d.json["materials"] = ordered_json::array();
  for (int m = 0; m < materials; ++m) {
    std::string material_name = "m";
    material_name += std::to_string(m);
    d.json["materials"].push_back({{"name", material_name}});
  }
  d.json["nodes"] = ordered_json::array({ordered_json{{"mesh", 0}}});
  return d;
}

std::string glb_of(const std::vector<TestPrimitive>& primitives, const std::string& name) {
  return write_glb(document_of(primitives, name));
}

std::string view_bytes(const GltfDocument& d, std::size_t view) {
  const auto& v = d.json["bufferViews"][view];
  return d.bin.substr(v.value("byteOffset", std::size_t{0}), v["byteLength"].get<std::size_t>());
}

namespace {

std::string accessor_bytes(const GltfDocument& d, std::size_t index, std::size_t& count, int& type) {
  const auto& a = d.json["accessors"][index];
  count = a["count"].get<std::size_t>();
  type = a["componentType"].get<int>();
  return view_bytes(d, a["bufferView"].get<std::size_t>()).substr(a.value("byteOffset", std::size_t{0}));
}

}  // namespace

std::vector<float> floats_of(const GltfDocument& d, std::size_t index) {
  std::size_t count;
  int type;
  const std::string bytes = accessor_bytes(d, index, count, type);
  const std::string kind = d.json["accessors"][index]["type"].get<std::string>();
  const std::size_t per = kind == "VEC3" ? 3 : kind == "VEC2" ? 2 : 1;
  std::vector<float> out(count * per);
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

std::vector<std::uint32_t> indices_of(const GltfDocument& d, std::size_t index) {
  std::size_t count;
  int type;
  const std::string bytes = accessor_bytes(d, index, count, type);
  std::vector<std::uint32_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (type == 5123) {
      std::uint16_t v;
      std::memcpy(&v, bytes.data() + 2 * i, 2);
      out[i] = v;
    } else if (type == 5121) {
      out[i] = static_cast<unsigned char>(bytes[i]);
    } else {
      std::memcpy(&out[i], bytes.data() + 4 * i, 4);
    }
  }
  return out;
}

}  // namespace bridge::testing
