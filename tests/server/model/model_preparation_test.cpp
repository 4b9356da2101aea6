#include "server/model/model_preparation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/model_files.hpp"

namespace bridge {
namespace {
using namespace bridge::testing;
using nlohmann::ordered_json;

const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "png-bytes";
const std::string jpeg = "\xFF\xD8\xFF jpeg-bytes";

ModelFileLookup files_of(std::map<std::string, std::string> files) {
  return [files = std::move(files)](const std::string& path) -> std::optional<std::string> {
    const auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
}

PreparedModel prepare(const std::string& bytes, ModelKind kind, const std::string& format, const std::string& entry,
                      const ModelFileLookup& files = {}, ModelPreparationOptions options = {}) {
  return prepare_model({bytes}, kind, format, entry, files, options);
}

bool has_line(const PreparationReport& report, const std::string& start) {
  return std::any_of(report.log_lines.begin(), report.log_lines.end(),
                     [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// --- OBJ ---

struct ObjCase {
  const char* what;
  std::string obj;
  std::map<std::string, std::string> files;
  std::size_t triangles;
  // Per primitive, in order: its material's name, base colour (r) and texture bytes.
  std::vector<std::tuple<std::string, double, std::string>> primitives;
  const char* note;  // the start of a log line that must be there, or ""
};

const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n";

TEST(ObjToGlb, FacesMaterialsAndTextures) {
  const std::vector<ObjCase> cases = {
      {"a quad and a pentagon, no .mtl at all: triangulated, one grey material",
       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 3 0 0\nv 3.5 1 0\nv 2.5 2 0\nv 2 1 0\nf 1 2 3 4\nf 5 6 7 8 9\n",
       {},
       5,
       {{"default", 0.5, ""}},
       ""},
      {"mtllib names a file that is not there: grey, one line",
       "mtllib gone.mtl\n" + square + "usemtl wood\nf 1/1/1 2/2/1 3/3/1 4/4/1\n",
       {},
       2,
       {{"default", 0.5, ""}},
       "[Upload] OBJ material file gone.mtl is not there: plain grey"},
      {"two materials from the .mtl: a primitive each, with its Kd",
       "mtllib m.mtl\n" + square + "usemtl red\nf 1 2 3\nusemtl blue\nf 1 3 4\n",
       {{"models/m.mtl", "newmtl red\nKd 0.9 0 0\nnewmtl blue\nKd 0.1 0 1\n"}},
       2,
       {{"red", 0.9, ""}, {"blue", 0.1, ""}},
       ""},
      {"map_Kd in a sub-folder of the .mtl's folder: embedded byte for byte",
       "mtllib mat/m.mtl\n" + square + "usemtl skin\nf 1/1/1 2/2/1 3/3/1\n",
       {{"models/mat/m.mtl", "newmtl skin\nKd 1 1 1\nmap_Kd tex/skin.png\n"}, {"models/mat/tex/skin.png", png}},
       1,
       {{"skin", 1.0, png}},
       ""},
      {"map_Kd that is not there: grey, one line",
       "mtllib m.mtl\n" + square + "usemtl skin\nf 1/1/1 2/2/1 3/3/1\n",
       {{"models/m.mtl", "newmtl skin\nKd 1 1 1\nmap_Kd skin.jpg\n"}},
       1,
       {{"skin", 0.5, ""}},
       "[Upload] OBJ texture skin.jpg is not there: plain grey"},
      {"two materials sharing one JPEG texture: embedded once",
       "mtllib m.mtl\n" + square + "usemtl a\nf 1/1/1 2/2/1 3/3/1\nusemtl b\nf 1/1/1 3/3/1 4/4/1\n",
       {{"models/m.mtl", "newmtl a\nKd 1 1 1\nmap_Kd t.jpg\nnewmtl b\nKd 1 1 1\nmap_Kd t.jpg\n"},
        {"models/t.jpg", jpeg}},
       2,
       {{"a", 1.0, jpeg}, {"b", 1.0, jpeg}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto prepared = prepare(c.obj, ModelKind::obj, "obj", "models/chair.obj", files_of(c.files));
    ASSERT_TRUE(prepared.bytes);
    EXPECT_EQ(prepared.upload_format, "glb");
    EXPECT_EQ(prepared.report.done, std::vector<std::string>{"Converted from OBJ"});
    if (*c.note) {
      EXPECT_TRUE(has_line(prepared.report, c.note));
    }
    const GltfDocument glb = read_glb(*prepared.bytes);
    const auto& primitives = glb.json["meshes"][0]["primitives"];
    ASSERT_EQ(primitives.size(), c.primitives.size());
    std::size_t triangles = 0;
    for (std::size_t p = 0; p < primitives.size(); ++p) {
      triangles += indices_of(glb, primitives[p]["indices"].get<std::size_t>()).size() / 3;
      const auto& material = glb.json["materials"][primitives[p]["material"].get<std::size_t>()];
      const auto& [name, red, texture] = c.primitives[p];
      EXPECT_EQ(material["name"], name);
      EXPECT_FLOAT_EQ(material["pbrMetallicRoughness"]["baseColorFactor"][0].get<float>(), red);
      const auto& pbr = material["pbrMetallicRoughness"];
      if (texture.empty()) {
        EXPECT_FALSE(pbr.contains("baseColorTexture"));
      } else {
        const auto source = glb.json["textures"][pbr["baseColorTexture"]["index"].get<std::size_t>()]["source"];
        const auto& image = glb.json["images"][source.get<std::size_t>()];
        EXPECT_EQ(view_bytes(glb, image["bufferView"].get<std::size_t>()), texture);
        EXPECT_EQ(glb.json["images"].size(), 1u);
      }
    }
    EXPECT_EQ(triangles, c.triangles);
  }
}

TEST(ObjToGlb, PositionsNormalsAndTextureCoordinatesAreKept) {
  const auto prepared = prepare(square + "f 1/1/1 2/2/1 3/3/1 4/4/1\n", ModelKind::obj, "obj", "");
  ASSERT_TRUE(prepared.bytes);
  const GltfDocument glb = read_glb(*prepared.bytes);
  const auto& primitive = glb.json["meshes"][0]["primitives"][0];
  const auto positions = floats_of(glb, primitive["attributes"]["POSITION"].get<std::size_t>());
  const auto normals = floats_of(glb, primitive["attributes"]["NORMAL"].get<std::size_t>());
  const auto uvs = floats_of(glb, primitive["attributes"]["TEXCOORD_0"].get<std::size_t>());
  EXPECT_EQ(indices_of(glb, primitive["indices"].get<std::size_t>()).size(), 6u);
  // Each OBJ vertex i was written with vt i = its (x, y) and vn 1: every vertex keeps
  // its own, with v counted from the image's top.
  ASSERT_EQ(positions.size(), 12u);
  for (std::size_t v = 0; v < 4; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(uvs[2 * v], positions[3 * v]);
    EXPECT_EQ(uvs[2 * v + 1], 1 - positions[3 * v + 1]);
    EXPECT_EQ(std::vector<float>(normals.begin() + 3 * v, normals.begin() + 3 * v + 3), (std::vector<float>{0, 0, 1}));
  }
  const auto& accessor = glb.json["accessors"][primitive["attributes"]["POSITION"].get<std::size_t>()];
  EXPECT_EQ(accessor["min"], ordered_json::array({0.0, 0.0, 0.0}));
  EXPECT_EQ(accessor["max"], ordered_json::array({1.0, 1.0, 0.0}));
}

// --- glTF ---

std::string gltf_naming(const std::string& buffer_uri, const std::string& image_uri) {
  ordered_json gltf = {
      {"asset", {{"version", "2.0"}}},
      {"buffers", ordered_json::array({{{"uri", buffer_uri}, {"byteLength", 12}}})},
      {"bufferViews", ordered_json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 12}}})},
      {"accessors",
       ordered_json::array({{{"bufferView", 0}, {"componentType", 5126}, {"count", 1}, {"type", "VEC3"}}})},
      {"images", ordered_json::array({{{"uri", image_uri}}})},
      {"materials", ordered_json::array({{{"name", "paint"}, {"extras", {{"kept", true}}}}})}};
  return gltf.dump();
}

const std::string twelve_bytes("\x00\x00\x80\x3f\x00\x00\x00\x40\x00\x00\x40\x40", 12);  // 1, 2, 3

TEST(GltfToGlb, BuffersAndImagesGoIntoOneFile) {
  struct Case {
    const char* what;
    std::string entry;
    std::string gltf;
    std::map<std::string, std::string> files;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"beside it",
       "scene.gltf",
       gltf_naming("scene.bin", "wood.png"),
       {{"scene.bin", twelve_bytes}, {"wood.png", png}},
       "Packed glTF with 3 files"},
      {"sub-folders and percent-encoding",
       "models/scene.gltf",
       gltf_naming("bin/scene%20data.bin", "../textures/wood%231.png"),
       {{"models/bin/scene data.bin", twelve_bytes}, {"textures/wood#1.png", png}},
       "Packed glTF with 3 files"},
      {"data: URIs only: nothing else read",
       "scene.gltf",
       gltf_naming("data:application/octet-stream;base64,AACAPwAAAEAAAEBA",
                   "data:image/png;base64,iVBORw0KGgpwbmctYnl0ZXM="),
       {},
       "Packed glTF with 1 file"},
      {"a lone download with data: URIs",
       "",
       gltf_naming("data:application/octet-stream;base64,AACAPwAAAEAAAEBA",
                   "data:image/png;base64,iVBORw0KGgpwbmctYnl0ZXM="),
       {},
       "Packed glTF with 1 file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto prepared = prepare(c.gltf, ModelKind::gltf, "gltf", c.entry, files_of(c.files));
    ASSERT_TRUE(prepared.bytes);
    EXPECT_EQ(prepared.upload_format, "glb");
    EXPECT_EQ(prepared.report.summary(), c.summary);
    const GltfDocument glb = read_glb(*prepared.bytes);
    EXPECT_EQ(glb.json["buffers"].size(), 1u);
    EXPECT_FALSE(glb.json["buffers"][0].contains("uri"));
    EXPECT_EQ(floats_of(glb, 0), (std::vector<float>{1, 2, 3}));
    const auto& image = glb.json["images"][0];
    EXPECT_FALSE(image.contains("uri"));
    EXPECT_EQ(image["mimeType"], "image/png");
    EXPECT_EQ(view_bytes(glb, image["bufferView"].get<std::size_t>()), png);
    EXPECT_EQ(glb.json["materials"][0]["extras"]["kept"], true);  // the rest of the JSON as it was
  }
}

TEST(GltfToGlb, AUriThatNamesNoFileIsRefusedWithItsName) {
  struct Case {
    const char* what;
    std::string buffer_uri;
    std::string entry;
    std::map<std::string, std::string> files;
  };
  const std::vector<Case> cases = {
      {"not in the archive", "scene.bin", "scene.gltf", {{"other.bin", twelve_bytes}}},
      {"out of the archive", "../../scene.bin", "scene.gltf", {{"scene.bin", twelve_bytes}}},
      {"on the network, never fetched", "https://example.invalid/scene.bin", "scene.gltf", {}},
      {"a lone download naming a file", "scene.bin", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      prepare(gltf_naming(c.buffer_uri, "data:image/png;base64,iVBORw0KGgo="), ModelKind::gltf, "gltf", c.entry,
              files_of(c.files));
      ADD_FAILURE() << "not refused";
    } catch (const MissingModelFile& e) {
      EXPECT_EQ(e.uri(), c.buffer_uri);
    }
  }
}

// --- the triangle budget ---

TEST(TriangleBudget, MeshesAboveItAreSimplifiedKeepingMaterialsBordersAndUvs) {
  // 2 x 15,000 triangles in one mesh, two materials side by side.
  const TestPrimitive left = grid(100, 75), right = [] {
    TestPrimitive p = grid(100, 75, 100);
    p.material = 1;
    return p;
  }();
  const std::string glb = glb_of({left, right}, "Body");
  const auto prepared = prepare(glb, ModelKind::glb, "glb", "");
  ASSERT_TRUE(prepared.bytes);
  const GltfDocument after = read_glb(*prepared.bytes);
  const auto& primitives = after.json["meshes"][0]["primitives"];
  ASSERT_EQ(primitives.size(), 2u);
  std::size_t triangles = 0;
  for (std::size_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(primitives[p]["material"], p);
    const auto indices = indices_of(after, primitives[p]["indices"].get<std::size_t>());
    triangles += indices.size() / 3;
    EXPECT_GT(indices.size(), 3u * 9'000);
    // Vertices are not touched: the texture coordinates are the original ones.
    const auto uvs = floats_of(after, primitives[p]["attributes"]["TEXCOORD_0"].get<std::size_t>());
    EXPECT_EQ(uvs, (p == 0 ? left : right).uvs);
    // Every vertex on the grid's border is still used: the outline did not move.
    std::vector<bool> used(uvs.size() / 2, false);
    for (const auto i : indices) used[i] = true;
    for (int x = 0; x <= 100; ++x)
      for (const int y : {0, 75}) EXPECT_TRUE(used[static_cast<std::size_t>(y * 101 + x)]) << x << "," << y;
  }
  EXPECT_LE(triangles, 20'000u);
  ASSERT_EQ(prepared.report.log_lines.size(), 1u);
  EXPECT_EQ(prepared.report.log_lines[0],
            "[Upload] Simplified Body: 30000 → " + std::to_string(triangles) + " triangles");
  EXPECT_EQ(prepared.report.summary(), "Simplified to " + grouped_number(triangles) + " triangles");
}

// A small primitive beside a dense one keeps triangles of its own: an empty one would
// lose its material from the model and is no valid glTF (an accessor counts at least 1).
TEST(TriangleBudget, EveryPrimitiveKeepsTrianglesBesideADenseOne) {
  struct Case {
    const char* what;
    std::vector<TestPrimitive> primitives;
  };
  const auto with_material = [](TestPrimitive p, int material) {
    p.material = material;
    return p;
  };
  const TestPrimitive triangle{{200, 0, 0, 201, 0, 0, 200, 1, 0}, {0, 0, 1, 0, 0, 1}, {0, 1, 2}, 1};
  const std::vector<Case> cases = {
      {"one triangle beside 30,000", {grid(150, 100), triangle}},
      {"a quad beside 30,000", {grid(150, 100), with_material(grid(1, 1, 200), 1)}},
      {"two small grids beside 45,000",
       {grid(150, 150), with_material(grid(2, 1, 200), 1), with_material(grid(3, 3, 300), 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto prepared = prepare(glb_of(c.primitives), ModelKind::glb, "glb", "");
    ASSERT_TRUE(prepared.bytes);
    const GltfDocument after = read_glb(*prepared.bytes);
    const auto& primitives = after.json["meshes"][0]["primitives"];
    ASSERT_EQ(primitives.size(), c.primitives.size());
    std::size_t triangles = 0;
    for (std::size_t p = 0; p < primitives.size(); ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(primitives[p]["material"], c.primitives[p].material);
      const auto indices = indices_of(after, primitives[p]["indices"].get<std::size_t>());
      EXPECT_GE(indices.size(), 3u);
      triangles += indices.size() / 3;
    }
    EXPECT_LE(triangles, 20'000u);
  }
}

// Triangles without indices whose corner count is no multiple of three: the last
// corner makes no triangle, and the rest is simplified as any other mesh.
TEST(TriangleBudget, CornersWithoutIndicesBeyondTheLastTriangleAreLeftOut) {
  const TestPrimitive dense = grid(150, 70);  // 21,000 triangles
  TestPrimitive corners{{}, {}, {}, 0};
  for (const std::uint32_t i : dense.indices) {
    corners.positions.insert(corners.positions.end(), dense.positions.begin() + 3 * i,
                             dense.positions.begin() + 3 * i + 3);
    corners.indices.push_back(static_cast<std::uint32_t>(corners.indices.size()));
  }
  corners.positions.insert(corners.positions.end(), {0, 0, 0});  // one corner more
  corners.indices.push_back(static_cast<std::uint32_t>(corners.indices.size()));
  GltfDocument document = document_of({corners}, "Loose");
  document.json["meshes"][0]["primitives"][0].erase("indices");
  const auto prepared = prepare(write_glb(document), ModelKind::glb, "glb", "");
  ASSERT_TRUE(prepared.bytes);
  const GltfDocument after = read_glb(*prepared.bytes);
  const auto indices = indices_of(after, after.json["meshes"][0]["primitives"][0]["indices"].get<std::size_t>());
  EXPECT_GE(indices.size(), 3u);
  EXPECT_LE(indices.size(), 3u * 20'000u);
  EXPECT_EQ(indices.size() % 3, 0u);
}

// A mesh whose triangles cannot be reduced (a strip) is not reported as simplified,
// and the log says it goes above the budget.
TEST(TriangleBudget, AMeshThatCannotBeSimplifiedIsNotReportedAsSimplified) {
  GltfDocument document = document_of({grid(150, 100)}, "Strip");
  document.json["meshes"][0]["primitives"][0]["mode"] = 5;
  const auto prepared = prepare(write_glb(document), ModelKind::glb, "glb", "");
  EXPECT_FALSE(prepared.bytes);
  EXPECT_TRUE(prepared.report.empty());
  EXPECT_EQ(prepared.report.log_lines,
            std::vector<std::string>{"[Upload] Warning: Strip cannot be simplified, so it goes with 89,998 triangles"});
}

TEST(TriangleBudget, WithSimplifyOffTheMeshGoesAsItIsWithOneWarning) {
  const std::string glb = glb_of({grid(150, 70)}, "Dense");  // 21,000 triangles
  const auto prepared = prepare(glb, ModelKind::glb, "glb", "", {}, {false, MAX_MESH_TRIANGLES});
  EXPECT_FALSE(prepared.bytes);
  EXPECT_EQ(prepared.report.log_lines,
            std::vector<std::string>{"[Upload] Warning: MODEL_SIMPLIFY is off, so 1 mesh over 20,000 triangles goes "
                                     "as it is (Dense: 21,000 triangles)"});
  EXPECT_TRUE(prepared.report.empty());
}

TEST(TriangleBudget, AnObjAboveTheBudgetIsConvertedAndSimplified) {
  std::string obj;
  for (int y = 0; y <= 110; ++y)
    for (int x = 0; x <= 100; ++x) obj += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
  for (int y = 0; y < 110; ++y)
    for (int x = 0; x < 100; ++x) {
      const int a = y * 101 + x + 1;
      obj += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + 102) + " " +
             std::to_string(a + 101) + "\n";
    }
  const auto prepared = prepare("o Floor\n" + obj, ModelKind::obj, "obj", "");
  ASSERT_TRUE(prepared.bytes) << (prepared.report.log_lines.empty() ? "" : prepared.report.log_lines[0]);
  EXPECT_EQ(prepared.report.done.size(), 2u);
  EXPECT_EQ(prepared.report.done[0], "Converted from OBJ");
  EXPECT_TRUE(has_line(prepared.report, "[Upload] Simplified Floor: 22000 → "));
  const GltfDocument glb = read_glb(*prepared.bytes);
  EXPECT_LE(indices_of(glb, glb.json["meshes"][0]["primitives"][0]["indices"].get<std::size_t>()).size(), 60'000u);
}

// --- what goes as it came ---

TEST(AsItCame, GlbWithinTheBudgetFbxAndDamagedFilesAreLeftAlone) {
  const std::string damaged_json = [] {
    std::string glb = glb_of({grid(2, 2)});
    glb[20] = '#';  // the JSON chunk's opening brace
    return glb;
  }();
  struct Case {
    const char* what;
    std::string bytes;
    ModelKind kind;
    std::string format;
    std::size_t log_lines;
  };
  const std::vector<Case> cases = {
      {"a GLB within the budget", glb_of({grid(10, 10)}), ModelKind::glb, "glb", 0},
      {"an FBX: never parsed", "Kaydara FBX Binary  \0 whatever", ModelKind::other, "fbx", 0},
      {"a GLB whose JSON chunk is damaged", damaged_json, ModelKind::glb, "glb", 1},
      {"not a GLB at all", "glTF" + std::string(3000, 'g'), ModelKind::glb, "glb", 1},
      {"a .gltf that is no JSON", std::string(2048, '{'), ModelKind::gltf, "gltf", 1},
      {"an OBJ without a face", "v 0 0 0\nv 1 0 0\n", ModelKind::obj, "obj", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto prepared = prepare(c.bytes, c.kind, c.format, "");
    EXPECT_FALSE(prepared.bytes);
    EXPECT_EQ(prepared.upload_format, c.format);
    EXPECT_TRUE(prepared.report.empty());
    ASSERT_EQ(prepared.report.log_lines.size(), c.log_lines);
    if (c.log_lines) {
      EXPECT_TRUE(has_line(prepared.report, "[Upload] The model does not read as "));
    }
  }
}

}  // namespace
}  // namespace bridge
