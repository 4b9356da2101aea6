/*
 * Checks the steps that turn an import request into an upload. The body is parsed and given
 * defaults, the format selects file endings and a content type, and when the download is a ZIP
 * archive a matching entry is chosen and read from it. The archive tests damage or forge single
 * fields to show that bad input ends in an exception. The last tests cover the JSON part sent to
 * Roblox and the rounding of sizes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "server/http/http_app.hpp"
#include "server/roblox/asset_creation.hpp"
#include "server/text.hpp"
#include "server/upload/import_format.hpp"
#include "server/upload/zip_archive.hpp"
#include "tests/support/zip_builder.hpp"

namespace bridge {
namespace {
using nlohmann::json;
using testing::make_zip;
using testing::ZipEntry;

// Defaults fill in only for absent fields; an explicit null is a type error like any other value
// that is not a string. Unknown fields are ignored, and the format keeps the case it was written
// in.
TEST(ImportRequestBody, DefaultsAndValidation) {
  const ImportRequest r = parse_import_request(json{{"modelUrl", "http://x/m.glb"}, {"other", 1}});
  EXPECT_EQ(r.format, "glb");
  EXPECT_EQ(r.display_name, "Ondrix Model");
  EXPECT_EQ(r.description, "Created with Ondrix AI");
  EXPECT_EQ(parse_import_request(json{{"modelUrl", " u "}, {"format", "GLB"}}).format, "GLB");

  struct Case {
    json body;
    std::string loc;
    std::string type;
  } cases[] = {
      {json::object(), "modelUrl", "missing"},
      {{{"modelUrl", nullptr}}, "modelUrl", "string_type"},
      {{{"modelUrl", 5}}, "modelUrl", "string_type"},
      {{{"modelUrl", "u"}, {"format", nullptr}}, "format", "string_type"},
      {{{"modelUrl", "u"}, {"displayName", json::array()}}, "displayName", "string_type"},
      {{{"modelUrl", "u"}, {"description", true}}, "description", "string_type"},
  };
  for (const auto& c : cases) {
    try {
      parse_import_request(c.body);
      ADD_FAILURE() << c.body.dump();
    } catch (const ValidationError& e) {
      ASSERT_EQ(e.issues.size(), 1u);
      // The location begins with "body" and then names the field, so a client can tell which value
      // to correct.
      EXPECT_EQ(e.issues[0].loc, (std::vector<std::string>{"body", c.loc})) << c.body.dump();
      EXPECT_EQ(e.issues[0].type, c.type) << c.body.dump();
    }
  }
}

// Format names are matched exactly, so GLB and Fbx count as unknown, just like usdz: they are
// uploaded as glb, but an archive may then supply either a .glb or a .fbx. A gltf request also
// accepts a .glb.
TEST(FormatTable, KnownFormatsAndFallbacks) {
  struct Case {
    std::string format;
    std::vector<std::string> endings;
    std::string content_type, file_name;
  } cases[] = {
      {"fbx", {".fbx"}, "model/fbx", "model.fbx"},
      {"glb", {".glb"}, "model/gltf-binary", "model.glb"},
      {"gltf", {".gltf", ".glb"}, "model/gltf+json", "model.gltf"},
      {"obj", {".obj"}, "model/obj", "model.obj"},
      {"GLB", {".glb", ".fbx"}, "model/gltf-binary", "model.glb"},
      {"Fbx", {".glb", ".fbx"}, "model/gltf-binary", "model.glb"},
      {"usdz", {".glb", ".fbx"}, "model/gltf-binary", "model.glb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_extensions(c.format), c.endings) << c.format;
    EXPECT_EQ(format_to_content_type(c.format), c.content_type) << c.format;
    EXPECT_EQ(model_file_name(c.format), c.file_name) << c.format;
  }
}

// The order of the entries decides, not the order of the endings: for GLB the entry x.FBX wins
// over y.glb although .glb is listed first. Endings are compared without regard to case, and the
// upload format comes from the chosen entry, so a gltf request can become a glb upload.
TEST(ZipChoice, FirstMatchingNameInArchiveOrderWins) {
  struct Case {
    std::string format;
    std::vector<std::string> names;
    int chosen;  // -1: none
    std::string upload_format;
  } cases[] = {
      {"gltf", {"scene.glb", "scene.gltf"}, 0, "glb"},
      {"gltf", {"textures/a.png", "scene.gltf", "scene.bin"}, 1, "gltf"},
      {"glb", {"readme.txt", "models/", "models/MODEL.GLB"}, 2, "glb"},
      {"usdz", {"a.fbx"}, 0, "fbx"},
      {"GLB", {"x.FBX", "y.glb"}, 0, "fbx"},
      {"obj", {"a.glb", "b.fbx", "dir/"}, -1, ""},
      {"fbx", {}, -1, ""},
      {"obj", {"model.obj.txt", "model.OBJ"}, 1, "obj"},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_zip_entry(c.names, target_extensions(c.format));
    if (c.chosen < 0) {
      EXPECT_FALSE(chosen) << c.format;
      continue;
    }
    ASSERT_TRUE(chosen) << c.format;
    EXPECT_EQ(chosen->index, static_cast<size_t>(c.chosen)) << c.format;
    EXPECT_EQ(chosen->upload_format, c.upload_format) << c.format;
  }
}

// Names appear in single quotes, or in double quotes when the name itself holds a single one.
// Backslashes and line breaks are escaped, so the list stays on one line.
TEST(ZipChoice, NamesAreListedAsBracketedQuotedText) {
  EXPECT_EQ(bracketed_names({}), "[]");
  EXPECT_EQ(bracketed_names({"a.glb", "dir/", "b c.png"}), "['a.glb', 'dir/', 'b c.png']");
  EXPECT_EQ(bracketed_names({"it's.glb"}), "[\"it's.glb\"]");
  EXPECT_EQ(bracketed_names({"a\\b\n"}), "['a\\\\b\\n']");
}

TEST(ZipArchiveReading, RecognisesArchivesByTheirEndRecord) {
  const std::string zip = make_zip({{"a.glb", "data"}});
  // The end record is 22 bytes long when the archive has no comment, and it is the last thing in
  // the file.
  const std::string end_record = zip.substr(zip.size() - 22);
  const struct {
    const char* name;
    std::string bytes;
    bool is_zip;
  } cases[] = {
      {"plain", zip, true},
      {"with a comment", make_zip({{"a.glb", "data"}}, "a comment"), true},
      {"empty archive", make_zip({}), true},
      {"trailing bytes", zip + "trailing", true},
      {"64 KiB of padding", zip + std::string(65536, '\0'), true},
      {"record too far from the end", zip + std::string(65537, '\0'), false},
      {"record cut short", zip.substr(0, zip.size() - 1), false},
      {"only a signature", "PK\x05\x06", false},
      {"no archive at all", "glTF binary data, not an archive at all", false},
      // The last signature decides, as in the standard test.
      {"a later cut-short record", zip + end_record.substr(0, 10), false},
  };
  // The search covers the last 65558 bytes, 22 for the record and 65536 after it. Padding of 65536
  // bytes still leaves the record in reach, and one byte more does not. In the last row a complete
  // record comes earlier, but the cut-short one after it is what counts.
  for (const auto& c : cases) EXPECT_EQ(looks_like_zip(c.bytes), c.is_zip) << c.name;
}

// The same letter is stored in two encodings, and the flag of each entry tells which one applies.
// Folders stay in the list, so a position in names() is also the index for read().
TEST(ZipArchiveReading, DecodesNamesByTheirFlag) {
  const std::string zip = make_zip({{"caf\x82.glb", "1"},            // CP437 0x82 is é
                                    {"caf\xc3\xa9.fbx", "2", true},  // UTF-8, flagged
                                    {"folder/", ""}});
  const ZipArchive archive(zip);
  EXPECT_EQ(archive.names(), (std::vector<std::string>{"café.glb", "café.fbx", "folder/"}));
  EXPECT_EQ(joined(archive.read(1, 1 << 20)), "2");
}

TEST(ZipArchiveReading, DamageIsAnErrorNotACrash) {
  std::string zip = make_zip({{"a.glb", "model bytes"}});
  std::string bad_crc = zip;
  // The local header has 30 fixed bytes and the name a.glb takes 5, so offset 35 is the first byte
  // of the data.
  bad_crc[30 + 5] ^= 0x55;  // a byte of the entry's data
  const ZipArchive damaged_data(bad_crc);
  // The damage shows when the data is read and its CRC checked; opening the archive looks at the
  // directory and still succeeds.
  EXPECT_THROW(damaged_data.read(0, 1 << 20), std::runtime_error);

  std::string bad_directory = zip;
  const auto directory = bad_directory.find("PK\x01\x02");
  bad_directory[directory + 1] = 'X';
  // looks_like_zip judges by the end record alone, so a broken directory gets past it and is
  // refused by the constructor instead. Callers have to expect that exception even after a
  // positive answer.
  EXPECT_TRUE(looks_like_zip(bad_directory));
  EXPECT_THROW(ZipArchive{bad_directory}, std::runtime_error);
}

// A file that cannot be opened gives empty text and no error here; the failure then shows in the
// test that uses it.
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(BRIDGE_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(ZipArchiveReading, StoredEntriesAreFoundInPlaceAndCompressedOnesInflated) {
  const std::string stored = make_zip({{"a.txt", "first"}, {"b.glb", "second entry"}});
  const ZipArchive plain(stored);
  // The range counts from the start of the archive, so an uncompressed entry can be used where it
  // lies, without a copy. A compressed entry has no such range and must go through read().
  const auto range = plain.stored_range(1);
  ASSERT_TRUE(range);
  EXPECT_EQ(stored.substr(range->offset, range->length), "second entry");

  const std::string deflated = fixture("deflated.zip");
  const ZipArchive packed(deflated);
  EXPECT_EQ(packed.names(), (std::vector<std::string>{"readme.txt", "Scene/Chair.GLB"}));
  EXPECT_FALSE(packed.stored_range(1));
  std::string expected = "glTF";
  // Adds 400 times 11 bytes to the first 4, so the entry must inflate to 4404 bytes.
  for (int i = 0; i < 400; ++i) expected += "chair-mesh ";
  const ByteBlocks inflated = packed.read(1, 1 << 20);
  EXPECT_EQ(joined(inflated), expected);
  // Its declared size is all it holds: the budget is charged with the capacity.
  EXPECT_EQ(inflated.capacity(), inflated.size());
}

TEST(ZipArchiveReading, ForgedDirectoryValuesAreRefusedNotFollowed) {
  // Seeds found by fuzzing: an offset near 4 GiB that wrapped a 32-bit bounds check,
  // and a declared size of 4 GiB for a few bytes of data.
  for (const char* name : {"forged-offset.zip", "forged-size.zip"}) {
    std::ifstream f(std::string(BRIDGE_SOURCE_DIR) + "/tests/fuzz/corpus/zip_choice/" + name, std::ios::binary);
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function and not a string.
    const std::string zip((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // An empty file would be refused as an archive and the test would pass without having tried
    // anything.
    ASSERT_FALSE(zip.empty()) << name;
    try {
      const ZipArchive archive(zip);
      for (std::size_t i = 0; i < archive.names().size(); ++i) {
        if (auto range = archive.stored_range(i)) {
          // Either outcome is accepted, a refusal or a result within bounds, but a range handed
          // out must end inside the archive.
          EXPECT_LE(range->offset + range->length, zip.size()) << name;
        } else {
          // The limit passed in is far above the size allowed for the result, so the result must
          // follow the few bytes really present and not the declared size. A failed allocation is
          // no std::runtime_error and would fail the test.
          EXPECT_LT(archive.read(i, 1u << 30).size(), 1u << 20) << name;
        }
      }
    } catch (const std::runtime_error&) {
      // refused: what an import answers with the generic failure
    }
  }
}

TEST(ZipArchiveReading, StoredEntryWithAWrongCrcIsRefused) {
  std::string zip = make_zip({{"a.glb", "model bytes"}});
  // Offset 37 is the third byte of the data, so "model" becomes "moeel". Handing out a range in
  // place copies nothing, but the CRC is still checked first.
  zip[30 + 5 + 2] ^= 0x01;
  const ZipArchive archive(zip);
  EXPECT_THROW(archive.stored_range(0), std::runtime_error);
}

TEST(AssetTexts, RequestPartIsOneAsciiLine) {
  ImportRequest r;
  r.display_name = "Стул \"1\" 🪑";
  r.description = "line\nnext";
  EXPECT_EQ(asset_request_json(r.display_name, r.description, "2000001"),
            "{\"assetType\": \"Model\", \"displayName\": \"\\u0421\\u0442\\u0443\\u043b \\\"1\\\" \\ud83e\\ude91\", "
            "\"description\": \"line\\nnext\", \"creationContext\": {\"creator\": {\"userId\": \"2000001\"}}}");
  // DEL is ASCII: it stands as itself, as in any ASCII-only JSON writer.
  r.display_name = "a\x7f";
  EXPECT_NE(asset_request_json(r.display_name, r.description, "1").find("\"displayName\": \"a\x7f\""),
            std::string::npos);
}

// A part of a kilobyte counts as a whole one: 240 bytes give 1 and 2049 give 3, while an exact
// multiple such as 2048 is not raised and zero stays zero.
TEST(AssetTexts, KilobytesRoundUp) {
  EXPECT_EQ(kilobytes(0), 0u);
  EXPECT_EQ(kilobytes(240), 1u);
  EXPECT_EQ(kilobytes(2048), 2u);
  EXPECT_EQ(kilobytes(2049), 3u);
}

}  // namespace
}  // namespace bridge
