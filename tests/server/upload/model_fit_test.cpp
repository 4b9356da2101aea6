// What Roblox receives for each kind of model the web app hands over, and the models
// Roblox would refuse for their size, refused before anything reaches it.
#include "server/model/gltf_document.hpp"
#include "tests/server/upload/upload_fixture.hpp"
#include "tests/support/model_files.hpp"
#include "tests/support/zip_builder.hpp"

namespace bridge {
namespace {
using namespace bridge::testing;
using nlohmann::json;

class ModelFit : public UploadFixture {
 protected:
  using UploadFixture::UploadFixture;

  HttpAnswer import_from(const std::string& path, const std::string& format, std::string& log) {
    service.clear_log();
    HttpAnswer answer = import({{"modelUrl", model_url(path)}, {"format", format}});
    log = service.take_log();
    return answer;
  }
};

const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const std::string square_obj =
    "mtllib chair.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl wood\n"
    "f 1/1 2/2 3/3 4/4\n";

std::string gltf_with_files(const std::string& bin_uri, const std::string& image_uri) {
  return json{
      {"asset", {{"version", "2.0"}}},
      {"buffers", json::array({{{"uri", bin_uri}, {"byteLength", 12}}})},
      {"bufferViews", json::array({{{"buffer", 0}, {"byteLength", 12}}})},
      {"accessors", json::array({{{"bufferView", 0}, {"componentType", 5126}, {"count", 1}, {"type", "VEC3"}}})},
      {"images", json::array({{{"uri", image_uri}}})}}
      .dump();
}

TEST_F(ModelFit, RobloxReceivesOneFileOfATypeItTakes) {
  const std::string small_glb = glb_of({grid(10, 10)});
  const std::string dense_glb = glb_of({grid(150, 70)}, "Rock");  // 21,000 triangles
  const std::string fbx = "Kaydara FBX Binary  \0\x1a\0 rest of the file";
  struct Case {
    const char* what;
    std::string format;
    std::string download;
    std::string file_name;
    std::string content_type;
    std::string same_bytes;  // the file must be exactly these; empty: it must be a GLB
    std::string log_line;    // that must be in the log; empty: none asked
    std::string summary;     // of the record; empty: none
  };
  const std::vector<Case> cases = {
      {"a GLB within the limits", "glb", small_glb, "model.glb", "model/gltf-binary", small_glb, "", ""},
      {"an FBX", "fbx", fbx, "model.fbx", "model/fbx", fbx, "", ""},
      {"a plain OBJ without its .mtl", "obj", square_obj, "model.glb", "model/gltf-binary", "",
       "[Upload] OBJ material file chair.mtl is not there: plain grey", "Converted from OBJ"},
      {"an OBJ with .mtl and texture in a ZIP", "obj",
       make_zip({{"chair/chair.obj", square_obj},
                 {"chair/chair.mtl", "newmtl wood\nKd 1 1 1\nmap_Kd wood.png\n"},
                 {"chair/wood.png", png}}),
       "model.glb", "model/gltf-binary", "", "[Upload] Converted OBJ to GLB (", "Converted from OBJ"},
      {"a glTF with its buffer and texture in a ZIP", "gltf",
       make_zip({{"scene/scene.gltf", gltf_with_files("scene.bin", "tex/wood%20grain.png")},
                 {"scene/scene.bin", std::string(12, '\0')},
                 {"scene/tex/wood grain.png", png, false, true}}),
       "model.glb", "model/gltf-binary", "", "[Upload] Packed glTF with 3 files into GLB (",
       "Packed glTF with 3 files"},
      {"a dense GLB", "glb", dense_glb, "model.glb", "model/gltf-binary", "", "[Upload] Simplified Rock: 21000 → ",
       "Simplified to "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    models.drop_handlers_after(0);
    models.on("GET", "/model", [bytes = c.download](const RecordedRequest&) { return file_answer(bytes); });
    std::string log;
    const HttpAnswer answer = import_from("/model", c.format, log);
    ASSERT_EQ(answer.status, 200) << answer.body << "\n" << log;
    const CreatedAsset created = roblox.created().back();
    EXPECT_EQ(created.file_name, c.file_name);
    EXPECT_EQ(created.content_type, c.content_type);
    if (!c.same_bytes.empty()) {
      EXPECT_EQ(created.file_bytes, c.same_bytes);
    } else {
      const GltfDocument glb = read_glb(created.file_bytes);
      EXPECT_EQ(glb.json["buffers"].size(), 1u);
      for (const auto& image : glb.json.value("images", json::array())) EXPECT_FALSE(image.contains("uri"));
    }
    if (!c.log_line.empty()) {
      EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    }
    const auto record = history().front();
    if (c.summary.empty()) {
      EXPECT_FALSE(record.contains("preparation"));
    } else {
      EXPECT_EQ(record["preparation"]["summary"].get<std::string>().rfind(c.summary, 0), 0u) << record.dump();
      EXPECT_FALSE(record["preparation"]["detail"].get<std::string>().empty());
    }
  }
}

class ModelFitWithSimplifyOff : public ModelFit {
 protected:
  ModelFitWithSimplifyOff() : ModelFit([](TestServiceOptions& options) { options.settings.model_simplify = false; }) {}
};

TEST_F(ModelFitWithSimplifyOff, ADenseGlbGoesAsItCameWithOneWarning) {
  const std::string dense_glb = glb_of({grid(150, 70)}, "Rock");
  models.on("GET", "/rock.glb", [dense_glb](const RecordedRequest&) { return file_answer(dense_glb); });
  std::string log;
  ASSERT_EQ(import_from("/rock.glb", "glb", log).status, 200);
  EXPECT_EQ(roblox.created().back().file_bytes, dense_glb);
  EXPECT_NE(log.find("[Upload] Warning: MODEL_SIMPLIFY is off, so 1 mesh over 20,000 triangles goes as it is (Rock: "
                     "21,000 triangles)\n"),
            std::string::npos)
      << log;
}

TEST_F(ModelFit, AGltfNamingAFileThatIsNotThereIsRefusedBeforeRoblox) {
  struct Case {
    const char* what;
    std::string download;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"a ZIP without the buffer",
       make_zip({{"scene.gltf", gltf_with_files("scene.bin", "data:image/png;base64,iVBORw0KGgo=")}}),
       "The glTF refers to a file that is not in the ZIP: scene.bin"},
      {"a lone .gltf naming a file beside it",
       gltf_with_files("data:application/octet-stream;base64,AAAAAAAAAAAAAAAA", "https://example.invalid/wood.png"),
       "The glTF refers to a file outside it, which is not fetched: https://example.invalid/wood.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    models.drop_handlers_after(0);
    models.on("GET", "/scene", [bytes = c.download](const RecordedRequest&) { return file_answer(bytes); });
    std::string log;
    const HttpAnswer answer = import_from("/scene", "gltf", log);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(json::parse(answer.body)["detail"], c.detail);
    EXPECT_EQ(log.find("Uploading to Roblox"), std::string::npos) << log;
  }
  EXPECT_EQ(roblox_requests_to("/assets/v1/assets"), 0u);
  EXPECT_TRUE(history().empty());
}

TEST_F(ModelFit, ModelsLargerThanRobloxTakesAreRefusedEarly) {
  constexpr std::size_t twenty_mb = std::size_t{20} << 20;
  const std::string over(twenty_mb + (1 << 20), 'g');  // 21 MB
  struct Case {
    const char* what;
    std::function<FakeAnswer()> answer;
    std::string format;
    std::string detail;
    bool downloaded;  // the whole download arrived before the refusal
  };
  const std::vector<Case> cases = {
      // Half the body, then nothing: only the declared length can have refused it.
      {"a declared length over 20 MB",
       [&] {
         FakeAnswer a = file_answer(over);
         a.fault = FakeAnswer::Fault::stall_mid_body;
         return a;
       },
       "glb", "Roblox accepts models up to 20 MB; this one is 21 MB", false},
      {"no declared length, past 20 MB",
       [&] {
         FakeAnswer a = file_answer(over);
         a.fault = FakeAnswer::Fault::chunked;
         a.pieces = 64;
         return a;
       },
       "fbx", "Roblox accepts models up to 20 MB; this one is more than 20 MB", false},
      {"a GLB stored in a ZIP",
       [&] {
         return file_answer(make_zip({{"big.glb", over}}));
       },
       "glb", "Roblox accepts models up to 20 MB; this one is 21 MB", true},
      {"a GLB deflated in a ZIP",
       [&] {
         return file_answer(make_zip({{"big.glb", over, false, true}}));
       },
       "glb", "Roblox accepts models up to 20 MB; this one is more than 20 MB", true},
      {"a glTF whose GLB would be larger",
       [&] {
         const std::string gltf = json{{"asset", {{"version", "2.0"}}},
                                       {"buffers", json::array({{{"uri", "big.bin"}, {"byteLength", over.size()}}})}}
                                      .dump();
         return file_answer(make_zip({{"scene.gltf", gltf}, {"big.bin", over, false, true}}));
       },
       "gltf", "Roblox accepts models up to 20 MB; this one is 21.1 MB", true},  // the JSON and the padding too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    models.drop_handlers_after(0);
    models.on("GET", "/big", [answer = c.answer](const RecordedRequest&) { return answer(); });
    std::string log;
    const HttpAnswer answer = import_from("/big", c.format, log);
    EXPECT_EQ(answer.status, 400) << log;
    EXPECT_EQ(json::parse(answer.body)["detail"], c.detail);
    EXPECT_EQ(log.find("[Upload] Model downloaded") != std::string::npos, c.downloaded) << log;
    EXPECT_EQ(log.find("Uploading to Roblox"), std::string::npos) << log;
  }
  EXPECT_EQ(roblox_requests_to("/assets/v1/assets"), 0u);
  EXPECT_TRUE(history().empty());
}

}  // namespace
}  // namespace bridge
