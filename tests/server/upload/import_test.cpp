/*
 * Runs model imports end to end against local fake servers and compares the HTTP answer, the log,
 * the requests the fake Roblox received and the upload history with exact expected values. A test
 * puts a download on `models`, replaces the creation answer on `roblox` where that matters, then
 * posts an import through the fixture. The model travels from the download, through unpacking if
 * it is a ZIP, into a multipart creation request. Table-driven tests share one service across
 * their cases, so they reset handlers or take counts before the import. Window doubles are
 * attached by pointer and must be detached before they go out of scope.
 */
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include "server/text.hpp"
#include "tests/server/upload/upload_fixture.hpp"
#include "tests/support/model_files.hpp"
#include "tests/support/platform_checks.hpp"
#include "tests/support/zip_builder.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
using namespace bridge::testing;
using nlohmann::json;

// Inherits the fixture's constructors so that a derived fixture can hand over a function that
// edits the service options, as ImportLimits does for the size limit.
class Import : public UploadFixture {
 protected:
  using UploadFixture::UploadFixture;

  // Returns just what the service logged while work ran: the log is emptied first, so lines of an
  // earlier case can neither satisfy nor spoil a check. Something the service finishes later is
  // missing from the text unless the callback waits for it, as the history failure test does by
  // calling flush() inside.
  std::string logged(const std::function<void()>& work) {
    service.clear_log();
    work();
    return service.take_log();
  }
};

TEST_F(Import, PlainModelIsUploadedAndRegistered) {
  const std::string glb = glb_of({grid(6, 5)});
  // Pins the figure the log check below relies on: 2049 to 3072 bytes count as 3 KB, so a grid of
  // another size may need other log text.
  ASSERT_EQ(kilobytes(glb.size()), 3u);  // rounded up
  models.on("GET", "/chair.glb", [glb](const RecordedRequest&) { return file_answer(glb); });
  HttpAnswer answer;
  const std::string log = logged([&] {
    answer = import({{"modelUrl", model_url("/chair.glb")}, {"displayName", "Chair"}, {"format", "glb"}});
  });
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto created = roblox.created();
  ASSERT_EQ(created.size(), 1u);
  const std::string id = created[0].operation_id;
  // Compared as text, which fixes the key order as well as the values. The operation is still open
  // at this point, so the answer gives an id to follow and no asset.
  EXPECT_EQ(answer.body, R"({"success":true,"result":{"operationId":")" + id + R"(","status":"processing"}})");
  EXPECT_EQ(log,
            "[Upload] Starting: Chair\n[Upload] Model downloaded (3 KB)\n[Upload] GLB file (3 KB)\n"
            "[Upload] Uploading to Roblox...\n");
  // The spacing, the key order and the user id as a string all count here. The import sent no
  // description, so the default one is expected.
  EXPECT_EQ(created[0].request_json,
            R"({"assetType": "Model", "displayName": "Chair", "description": "Created with Ondrix AI", )"
            R"("creationContext": {"creator": {"userId": "2000001"}}})");
  // Name and content type follow from the format; the chair.glb of the URL does not reach Roblox.
  EXPECT_EQ(created[0].file_name, "model.glb");
  EXPECT_EQ(created[0].content_type, "model/gltf-binary");
  EXPECT_EQ(created[0].file_bytes, glb);

  const auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["id"], id);
  EXPECT_EQ(records[0]["status"], "processing");
  EXPECT_EQ(records[0]["robloxUsername"], "ann_1");
  EXPECT_EQ(records[0]["createdAt"], local_iso_time(UPLOAD_T0));
  // Both searches must end at the same position: the first assetId key has to open the run of
  // three nulls, which also fixes the order assetId, assetUrl, error.
  EXPECT_EQ(records[0].dump().find("\"assetId\":null,\"assetUrl\":null,\"error\":null"),
            records[0].dump().find("\"assetId\""));
  EXPECT_TRUE(service.bridge().uploads().session_ids().contains(id));
  // Saving happens off the loop, so flush() has to come before the file is read; without it the
  // file could still be absent or old.
  ASSERT_TRUE(service.bridge().history().flush());
  EXPECT_EQ(*parse_history_records(*read_whole_file(history_path)), nlohmann::ordered_json(records));
  const auto bearer = roblox.server().requests().back().header("Authorization");
  EXPECT_EQ(bearer, "Bearer at-test");
}

TEST_F(Import, UpperCaseFormatTakesTheFallbacks) {
  // 1023 bytes log as 1 KB, where rounding down would give 0.
  models.on("GET", "/m", [](const RecordedRequest&) { return file_answer(std::string(1023, 'o')); });
  const std::string log = logged([&] {
    EXPECT_EQ(import({{"modelUrl", model_url("/m")}, {"format", "GLB"}}).status, 200);
  });
  EXPECT_NE(log.find("[Upload] Model downloaded (1 KB)\n[Upload] GLB file (1 KB)\n"), std::string::npos);
  // The request said GLB in capitals, and the file name still gets the lower-case extension.
  EXPECT_EQ(roblox.created()[0].file_name, "model.glb");

  // The content is never inspected: an OBJ sent as fbx goes as fbx.
  import({{"modelUrl", model_url("/m")}, { "format", "fbx" }});
  EXPECT_EQ(roblox.created()[1].file_name, "model.fbx");
  EXPECT_EQ(roblox.created()[1].content_type, "model/fbx");
}

TEST_F(Import, ZipWithADamagedGltfSendsThatEntryAsItIs) {
  // The glTF entry is 2048 opening braces: exactly 2 KB in the log, and JSON that cannot parse.
  // The image and the buffer packed beside it are not sent; Roblox gets the bytes of this one
  // entry.
  const std::string zip =
      make_zip({{"textures/wood.png", "png"}, {"scene.gltf", std::string(2048, '{')}, {"scene.bin", "buffers"}});
  models.on("GET", "/pack.zip", [zip](const RecordedRequest&) { return file_answer(zip); });
  const std::string log = logged([&] {
    EXPECT_EQ(import({{"modelUrl", model_url("/pack.zip")}, {"format", "gltf"}}).status, 200);
  });
  EXPECT_NE(log.find("[Upload] Extracting GLTF from ZIP...\n[Upload] Extracted GLTF (2 KB)\n"
                     "[Upload] The model does not read as glTF (its JSON does not parse): sent as it is\n"
                     "[Upload] Uploading to Roblox...\n"),
            std::string::npos)
      << log;
  const auto created = roblox.created();
  EXPECT_EQ(created[0].file_bytes, std::string(2048, '{'));
  EXPECT_EQ(created[0].file_name, "model.gltf");
  EXPECT_EQ(created[0].content_type, "model/gltf+json");
}

TEST_F(Import, CompressedEntryIsInflatedBeforeItIsSent) {
  // Binary mode matters on Windows, where text mode would alter line-end bytes and so damage the
  // archive.
  std::ifstream f(std::string(BRIDGE_SOURCE_DIR) + "/tests/fixtures/deflated.zip", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string zip((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  models.on("GET", "/chair.zip", [zip](const RecordedRequest&) { return file_answer(zip); });
  const std::string log = logged([&] { EXPECT_EQ(import({{"modelUrl", model_url("/chair.zip")}}).status, 200); });
  // The entry is 4404 bytes, about 4.3 KB, which rounds up to 5. The request names no format, and
  // a GLB is what gets looked for.
  EXPECT_NE(log.find("[Upload] Extracting GLB from ZIP...\n[Upload] Extracted GLB (5 KB)\n"), std::string::npos) << log;
  const auto created = roblox.created();
  EXPECT_EQ(created[0].file_bytes.size(), 4404u);
  // With position 0, rfind can match at the very start alone, so this is a starts-with test.
  EXPECT_EQ(created[0].file_bytes.rfind("glTFchair-mesh ", 0), 0u);
}

TEST_F(Import, ZipWithoutTheFormatListsEveryEntry) {
  models.on("GET", "/pack.zip", [](const RecordedRequest&) {
    // The last name holds the single byte 0x82, which is é in code page 437, the traditional
    // encoding of ZIP names that are not marked as UTF-8. The answer and the log are expected to
    // carry it as UTF-8. The folder entry docs/ is listed like a file.
    return file_answer(make_zip({{"a.glb", "1"}, {"docs/", ""}, {"caf\x82.fbx", "2"}}));
  });
  HttpAnswer answer;
  const std::string log = logged([&] { answer = import({{"modelUrl", model_url("/pack.zip")}, {"format", "obj"}}); });
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(json::parse(answer.body)["detail"],
            "No obj model file found in ZIP. Contents: ['a.glb', 'docs/', 'café.fbx']");
  EXPECT_NE(log.find("[Upload] No obj found in ZIP: ['a.glb', 'docs/', 'café.fbx']\n"), std::string::npos);
  // The refusal comes before the creation request, so neither Roblox nor the history has a trace
  // of it.
  EXPECT_TRUE(roblox.created().empty());
  EXPECT_TRUE(history().empty());
}

// Counts the imports the window is told have failed.
class FailureWindow : public WindowPort {
 public:
  void post(std::function<void()>) override {}
  void post_upload_event() override {}
  void post_bring_to_front() override {}
  void post_import_failed() override { ++failures; }
  // Atomic because the service may raise it on another thread than the one where the test resets
  // and reads it.
  std::atomic<int> failures{0};
};

TEST_F(Import, RefusalsAndTheirLogLines) {
  models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  models.on("GET", "/missing.glb", [](const RecordedRequest&) { return json_answer(404, "{}"); });
  // The redirect is followed, and the status quoted in the detail is that of the target: 404, not
  // 301.
  models.on("GET", "/moved", [](const RecordedRequest&) {
    FakeAnswer a = json_answer(301, "");
    a.headers = {{"Location", "/missing.glb"}};
    return a;
  });
  // The delay has to be longer than the download timeout the service runs with in this fixture.
  // With a longer timeout the model would arrive and the case would no longer see a 408.
  models.on("GET", "/slow.glb", [](const RecordedRequest&) {
    FakeAnswer a = file_answer("glTF");
    a.delay = 1500ms;
    return a;
  });
  models.on("GET", "/reset.glb", [](const RecordedRequest&) {
    FakeAnswer a;
    a.fault = FakeAnswer::Fault::reset_before_answer;
    return a;
  });
  // A redirect must not reach a scheme that a direct URL may not use, so this case expects the
  // same 502 and the same error name as the plain file URL.
  models.on("GET", "/to-file", [](const RecordedRequest&) {
    FakeAnswer a = json_answer(302, "");
    a.headers = {{"Location", "file:///etc/passwd"}};
    return a;
  });
  models.on("GET", "/broken.zip", [](const RecordedRequest&) {
    std::string zip = make_zip({{"a.glb", "glb"}});
    // PK 01 02 marks an entry in the central directory of a ZIP. Changing its second byte leaves
    // the end record intact, so the download still counts as a ZIP and the failure comes while
    // extracting, after the line that announces it.
    zip[zip.find("PK\x01\x02") + 1] = 'X';
    return file_answer(zip);
  });
  // arrange runs after the overrides are reset and before the import, so a handler it installs
  // lasts for its own case. An empty one leaves the fake's usual answers in place.
  struct Case {
    const char* name;
    json body;
    std::function<void()> arrange;
    unsigned status;
    std::string detail;     // empty: not checked
    std::string log_piece;  // must be in the log; empty: no line after the download line
  } cases[] = {
      {"404 download", {{"modelUrl", model_url("/missing.glb")}}, {}, 400, "Failed to download model: 404", ""},
      {"redirect to 404", {{"modelUrl", model_url("/moved")}}, {}, 400, "Failed to download model: 404", ""},
      {"download timed out", {{"modelUrl", model_url("/slow.glb")}}, {}, 408, "Model download timed out", ""},
      {"download reset",
       {{"modelUrl", model_url("/reset.glb")}},
       {},
       502,
       "Model download failed: ReadError",
       "[Upload] Download network error: ReadError: "},
      {"connection refused",
       {{"modelUrl", "http://127.0.0.1:1/m.glb"}},
       {},
       502,
       "Model download failed: ConnectError",
       "[Upload] Download network error: ConnectError: "},
      {"file URL",
       {{"modelUrl", "file:///etc/passwd"}},
       {},
       502,
       "Model download failed: UnsupportedProtocol",
       "[Upload] Download network error: UnsupportedProtocol: "},
      {"redirect to a file URL",
       {{"modelUrl", model_url("/to-file")}},
       {},
       502,
       "Model download failed: UnsupportedProtocol",
       "[Upload] Download network error: UnsupportedProtocol: "},
      {"URL without scheme",
       {{"modelUrl", "models/chair.glb"}},
       {},
       502,
       "Model download failed: UnsupportedProtocol",
       "Download network error"},
      {"not a URL at all", {{"modelUrl", "http://[::1"}}, {}, 500, "Internal Server Error", ""},
      {"damaged archive",
       {{"modelUrl", model_url("/broken.zip")}},
       {},
       500,
       "Internal Server Error",
       "[Upload] Extracting GLB from ZIP...\n"},
      {"Roblox refuses",
       {{"modelUrl", model_url("/ok.glb")}},
       [&] {
         roblox.server().on("POST", "/assets/v1/assets", [](const RecordedRequest&) {
           // The detail puts Roblox's message first and its code in brackets after it.
           return json_answer(400, R"({"code":"INVALID_ARGUMENT","message":"Invalid multipart form"})");
         });
       },
       400,
       "Roblox upload failed: Invalid multipart form (INVALID_ARGUMENT)",
       "[Upload] Uploading to Roblox...\n"},
      {"Roblox rate-limits",
       {{"modelUrl", model_url("/ok.glb")}},
       [&] {
         roblox.server().on("POST", "/assets/v1/assets", [](const RecordedRequest&) {
           // A 429 gets a text of the bridge's own: the message and the code of this body do not
           // show up in the expected detail.
           return json_answer(429, R"({"code":"RESOURCE_EXHAUSTED","message":"Too many requests"})");
         });
       },
       429,
       "Roblox is rate-limiting uploads; try again in 60 s",
       "[Upload] Uploading to Roblox...\n"},
      {"Roblox 401 after a refresh is passed on",
       {{"modelUrl", model_url("/ok.glb")}},
       [&] {
         // Makes the fake accept the refresh token the service holds now, so the refresh succeeds.
         // The creation handler still answers 401 afterwards, and that second 401 is what the
         // caller gets, with the refresh visible in the log.
         roblox.issue_refresh_token(service.bridge().account().tokens().snapshot()->refresh_token.value());
         roblox.server().on("POST", "/assets/v1/assets", [](const RecordedRequest&) {
           return json_answer(401, R"({"errors":[{"code":0,"message":"Invalid OAuth token"}]})");
         });
       },
       401,
       "Roblox upload failed: Invalid OAuth token",
       "[Token] Refreshed. Expires in 900s\n"},
      {"no operation path",
       {{"modelUrl", model_url("/ok.glb")}},
       [&] {
         // A 200 without a path gives no operation to follow, so it is a 502 although the HTTP
         // exchange succeeded.
         roblox.server().on("POST", "/assets/v1/assets",
                            [](const RecordedRequest&) { return json_answer(200, R"({"done":false})"); });
       },
       502,
       "Roblox did not return an operation path",
       ""},
      {"answer not JSON",
       {{"modelUrl", model_url("/ok.glb")}},
       [&] {
         // A 200 whose body is not JSON ends as a 500. Its detail is a fixed text, so the reason
         // can be found in the log alone.
         roblox.server().on("POST", "/assets/v1/assets",
                            [](const RecordedRequest&) { return json_answer(200, "<html>"); });
       },
       500,
       "Internal Server Error",
       ""},
  };
  FailureWindow window;
  // The window is a local object attached by pointer. The loop below uses EXPECT and not ASSERT,
  // because an ASSERT returns from the test at once and would skip the detach.
  service.frame().window().attach(&window);
  for (const auto& c : cases) {
    // Under Wine a reset before the answer reads as an orderly close ("Empty reply").
    if (running_under_wine() && std::string_view(c.name) == "download reset") continue;
    // Must run before arrange: the other way round it would remove the handler the case has just
    // installed.
    roblox.reset_overrides();
    if (c.arrange) c.arrange();
    HttpAnswer answer;
    window.failures = 0;
    const std::string log = logged([&] { answer = import(c.body); });
    // The table expects the status first, then exactly one notice to the window: none would leave
    // the failure unseen, two would report it twice.
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    // Not every failure logs a line the Activity row reacts to: the window is told.
    EXPECT_EQ(window.failures, 1) << c.name;
    EXPECT_EQ(json::parse(answer.body)["detail"], c.detail) << c.name;
    EXPECT_EQ(log.rfind("[Upload] Starting: Ondrix Model\n", 0), 0u) << c.name << log;
    EXPECT_NE(log.find(c.log_piece), std::string::npos) << c.name << "\n" << log;
    // The reason in one line: the answer's detail, or for a 500 the failure behind it.
    const std::string reason_line = "[Upload] Failed: " + (c.status == 500 ? std::string() : c.detail + "\n");
    const auto reason_at = log.find(reason_line);
    EXPECT_NE(reason_at, std::string::npos) << c.name << "\n" << log;
    // Searching on from one character past the first hit proves that the reason is logged once and
    // not repeated by an outer handler.
    EXPECT_EQ(log.find("[Upload] Failed: ", reason_at + 1), std::string::npos) << c.name << "\n" << log;
    // The words "timed out" may appear in the reason line itself but not in a line before it, or a
    // timeout would be told twice.
    EXPECT_EQ(log.substr(0, reason_at).find("timed out"), std::string::npos) << c.name;
  }
  // Has to happen before window is destroyed at the end of the test, or the service would keep a
  // dangling pointer.
  service.frame().window().detach();
  EXPECT_TRUE(history().empty());
  // These failures end before there is a usable operation id, so after the whole table neither the
  // history nor the set of operations has gained an entry.
  EXPECT_EQ(service.bridge().uploads().operation_count(), 0u);
}

TEST_F(Import, RefusedBeforeAnythingIsFetched) {
  models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  // Sent by hand because the content type is the point here. The body is a valid import, so the
  // header alone accounts for the 422.
  const HttpAnswer wrong_type = http_request(service.port(), "POST", "/import", {{"Content-Type", "text/plain"}},
                                             json{{"modelUrl", model_url("/ok.glb")}}.dump());
  EXPECT_EQ(wrong_type.status, 422);
  EXPECT_EQ(import({{"modelUrl", nullptr}}).status, 422);
  EXPECT_EQ(import(json::array()).status, 422);

  service.on_loop([&] {
    // The tokens are replaced, not removed: the account still counts as connected, so the answer
    // is the 400 about the user ID. The 401 follows further down, once the tokens are cleared.
    service.bridge().account().tokens().set({"at-test", "rt", UPLOAD_T0 + 3600, UserInfo{"", "ann_1", "Ann"}});
  });
  const HttpAnswer no_user = import({{"modelUrl", model_url("/ok.glb")}});
  EXPECT_EQ(no_user.status, 400);
  EXPECT_EQ(no_user.body, R"({"detail":"User ID not found"})");

  service.on_loop([&] { service.bridge().account().tokens().clear(); });
  const std::string log = logged([&] {
    const HttpAnswer not_connected = import({{"modelUrl", model_url("/ok.glb")}});
    EXPECT_EQ(not_connected.status, 401);
    EXPECT_EQ(not_connected.body, R"({"detail":"Not connected to Roblox. Please connect your Roblox account first."})");
  });
  // Not even the Starting line is logged, which shows that the connection is checked before the
  // import counts as begun.
  EXPECT_EQ(log, "");
  // Holds for the whole test: the handler for /ok.glb exists, and none of the refused imports
  // asked for it.
  EXPECT_TRUE(models.requests().empty());
}

TEST_F(Import, ImmediateOutcomes) {
  models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  // Each plan makes the creation answer report a finished operation, so the import has to settle
  // the outcome itself without a later poll.
  struct Case {
    const char* name;
    OperationPlan plan;
    unsigned status;
    std::string log_line;
    std::string record_status;
    std::string record_error;
  } cases[] = {
      {"done with error", done_now([](OperationPlan& p) {
         p.error = json{{"message", "Mesh too large"}};
       }),
       400, "[Upload] Immediately failed: Mesh too large\n", "failed", "Mesh too large"},
      {"done with error without message", done_now([](OperationPlan& p) {
         p.error = json{{"code", 9}};
       }),
       400, "[Upload] Immediately failed: Unknown error\n", "failed", "Unknown error"},
      {"done without asset id", done_now([](OperationPlan& p) { p.no_asset_id = true; }), 400,
       "[Upload] Done but no assetId: {", "failed", "Upload completed but no Asset ID returned"},
      {"done with numeric asset id", done_now([](OperationPlan& p) { p.numeric_asset_id = true; }), 200,
       "[Upload] Immediately completed: assetId=", "completed", ""},
  };
  for (const auto& c : cases) {
    // The plan decides how the fake answers the creation that follows, so it must be set before
    // the import.
    roblox.set_plan(c.plan);
    HttpAnswer answer;
    const std::string log = logged([&] { answer = import({{"modelUrl", model_url("/ok.glb")}}); });
    const std::string id = roblox.created().back().operation_id;
    EXPECT_EQ(answer.status, c.status) << c.name << answer.body;
    EXPECT_NE(log.find(c.log_line), std::string::npos) << c.name << log;
    // The newest record comes first: front() is compared with the id of the latest creation, while
    // the records of earlier cases stay behind it.
    const auto record = history().front();
    EXPECT_EQ(record["id"], id) << c.name;
    EXPECT_EQ(record["status"], c.record_status) << c.name;
    const UploadOperation entry = service.bridge().uploads().find_operation(id).value();
    EXPECT_EQ(status_word(entry.status), c.record_status) << c.name;
    // A failure known at once is told three ways: as the answer's detail, as the error of the
    // history record and as the status of the operation. Unlike a refusal, it leaves a record,
    // because Roblox did hand out an operation id.
    if (c.status == 400) {
      EXPECT_EQ(json::parse(answer.body)["detail"], c.record_error) << c.name;
      EXPECT_EQ(record["error"], c.record_error) << c.name;
    } else {
      const json result = json::parse(answer.body)["result"];
      EXPECT_EQ(result["status"], "completed");
      // Roblox sends the id as a number in this case; the answer must still give it as a string,
      // and the URL below is built from that text.
      EXPECT_TRUE(result["assetId"].is_string());
      EXPECT_EQ(result["assetUrl"], "https://create.roblox.test/dashboard/creations/store/" +
                                        result["assetId"].get<std::string>() + "/configure");
      // As text: comparing an ordered_json with a json is ambiguous to clang.
      EXPECT_EQ(record["assetId"], result["assetId"].get<std::string>());
      EXPECT_EQ(record["assetUrl"], result["assetUrl"].get<std::string>());
      EXPECT_TRUE(record["error"].is_null());
      // Checks that operationId is the first key of its object: the quoted key must start one
      // character after the brace. If the key were not preceded by a brace, the second search
      // would give npos, npos + 1 is 0, and the check would fail.
      EXPECT_EQ(answer.body.find("\"operationId\""), answer.body.find("{\"operationId\"") + 1);
    }
  }
}

TEST_F(Import, OneRetryDecidedByTheAttemptNumber) {
  models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  enum Outcome { answer_ok, time_out, reset };
  // The outcome of the second attempt decides the answer: a timeout gives 408 and a reset 502,
  // whatever the first one was. The log lines name what went wrong first.
  struct Case {
    const char* name;
    Outcome first, second;
    unsigned status;
    std::vector<std::string> log_lines;
  } cases[] = {
      {"timeout then answer", time_out, answer_ok, 200, {"[Upload] Roblox upload timed out, retrying (1/2)..."}},
      {"reset then answer",
       reset,
       answer_ok,
       200,
       {"[Upload] Roblox upload network error (ReadError), retrying (1/2)..."}},
      {"reset twice",
       reset,
       reset,
       502,
       {"[Upload] Roblox upload network error (ReadError), retrying (1/2)...",
        "[Upload] Roblox upload failed after 2 attempts: ReadError: "}},
      {"reset then timeout",
       reset,
       time_out,
       408,
       {"[Upload] Roblox upload network error (ReadError), retrying (1/2)..."}},
      {"timeout twice", time_out, time_out, 408, {"[Upload] Roblox upload timed out, retrying (1/2)..."}},
      {"timeout then reset",
       time_out,
       reset,
       502,
       {"[Upload] Roblox upload timed out, retrying (1/2)...",
        "[Upload] Roblox upload failed after 2 attempts: ReadError: "}},
  };
  for (const auto& c : cases) {
    roblox.reset_overrides();
    // Shared ownership, because the handler stays installed on the fake after this pass of the
    // loop has ended.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    roblox.server().on("POST", "/assets/v1/assets", [attempts, c](const RecordedRequest&) {
      // The counter is raised before it is compared, so the first request sees 1. Any request
      // after the second would get the second outcome again, and the count checked below would
      // show it.
      const Outcome o = ++*attempts == 1 ? c.first : c.second;
      // Fresh connections only: libcurl itself resends once on a reused connection that dies.
      FakeAnswer a = json_answer(200, o == answer_ok ? R"({"path":"operations/op-retry","done":false})" : "{}");
      a.close_connection = true;
      // Has to exceed the upload timeout the service runs with in this fixture. The answer is then
      // too late, so its body does not matter.
      if (o == time_out) a.delay = 1s;
      if (o == reset) a.fault = FakeAnswer::Fault::reset_before_answer;
      return a;
    });
    HttpAnswer answer;
    const std::string log = logged([&] { answer = import({{"modelUrl", model_url("/ok.glb")}}); });
    EXPECT_EQ(answer.status, c.status) << c.name << answer.body;
    // Two requests in each case: one retry after a failure, and no third attempt when that fails
    // as well.
    EXPECT_EQ(*attempts, 2) << c.name;
    for (const auto& line : c.log_lines) EXPECT_NE(log.find(line), std::string::npos) << c.name << "\n" << log;
    if (c.status == 408) {
      EXPECT_EQ(json::parse(answer.body)["detail"], "Upload to Roblox timed out") << c.name;
    }
    if (c.status == 502) {
      EXPECT_EQ(json::parse(answer.body)["detail"],
                "Connection to Roblox lost during upload (ReadError). Please try again.")
          << c.name;
    }
    if (c.status == 200) {
      EXPECT_EQ(json::parse(answer.body)["result"]["operationId"], "op-retry") << c.name;
    }
  }
}

// Bytes that show any piece sent twice, dropped or out of order.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // The start value must not be zero: shifts and exclusive-ors of zero stay zero, and the whole
  // string would be one repeated byte. A fixed value gives the same bytes in each run.
  std::uint32_t x = 2463534242u;
  for (auto& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Keeps the low eight bits of the 32-bit state. The state moves on once per byte, so the
    // sequence has no short period that could hide a swapped or repeated piece.
    c = static_cast<char>(x);
  }
  return bytes;
}

// The multipart body with its boundary, which libcurl draws anew for each request, made
// the same.
std::string without_boundary(const RecordedRequest& r) {
  const std::string type = r.header("Content-Type");
  // Nine is the length of "boundary=". This expects the parameter to be present, unquoted and the
  // last one in the header, as everything after it is taken for the boundary.
  const std::string boundary = type.substr(type.find("boundary=") + 9);
  std::string body = r.body;
  // The search goes on from where the replacement was put, which is enough as long as the real
  // boundary does not occur in the word BOUNDARY.
  for (auto at = body.find(boundary); at != std::string::npos; at = body.find(boundary, at))
    body.replace(at, boundary.size(), "BOUNDARY");
  return body;
}

std::vector<RecordedRequest> creations(FakeRoblox& roblox) {
  std::vector<RecordedRequest> out;
  // The list keeps the order in which the requests are recorded, so the callers can treat [0] as
  // the first creation and [1] as the second. Token and polling requests are left out.
  for (auto& r : roblox.server().requests())
    if (r.method == "POST" && r.target == "/assets/v1/assets") out.push_back(std::move(r));
  return out;
}

// A model without Content-Length, in many small chunks, is received in blocks; what
// reaches Roblox is byte for byte the request an import of the same model with a
// declared length sends, also when the model is an entry of a ZIP.
TEST_F(Import, ModelWithoutLengthInSmallChunksIsSentIntact) {
  // 700,000 bytes in 3000 pieces make about 233 bytes each, so block boundaries and piece
  // boundaries rarely meet. The pattern then shows a block that was joined wrongly.
  const std::string model = patterned(700'000);
  struct Case {
    const char* name;
    std::string download;
  } cases[] = {
      {"plain", model},
      {"stored in a ZIP", make_zip({{"docs/readme.txt", "read me"}, {"scene/model.glb", model}})},
      {"deflated in a ZIP", make_zip({{"docs/readme.txt", "read me"}, {"scene/model.glb", model, false, true}})},
  };
  for (const auto& c : cases) {
    // Removes the handlers of the case before, so that the same two paths can serve another
    // download.
    models.drop_handlers_after(0);
    // The handlers outlive the loop's case: they keep their own copy.
    models.on("GET", "/declared", [download = c.download](const RecordedRequest&) { return file_answer(download); });
    models.on("GET", "/chunked", [download = c.download](const RecordedRequest&) {
      FakeAnswer a = file_answer(download);
      a.fault = FakeAnswer::Fault::chunked;
      a.pieces = 3000;
      return a;
    });
    // Forgets the requests of earlier cases; the checks below count on exactly two creations.
    roblox.server().clear_requests();
    // Both imports use the same display name, because it is part of the request. With that, the
    // boundary is the one difference left between the two bodies.
    ASSERT_EQ(import({{"modelUrl", model_url("/declared")}, {"displayName", "Same"}}).status, 200) << c.name;
    ASSERT_EQ(import({{"modelUrl", model_url("/chunked")}, {"displayName", "Same"}}).status, 200) << c.name;
    EXPECT_EQ(roblox.created().back().file_bytes, model) << c.name;
    const auto sent = creations(roblox);
    ASSERT_EQ(sent.size(), 2u) << c.name;
    EXPECT_EQ(without_boundary(sent[1]), without_boundary(sent[0])) << c.name;
    // These lengths include the real boundaries, so they agree only if libcurl draws boundaries of
    // one length. The body check above has the boundaries replaced and does not cover the header.
    EXPECT_EQ(sent[1].header("Content-Length"), sent[0].header("Content-Length")) << c.name;
  }
}

// The second attempt sends the same bytes as the first, also when libcurl rewinds the
// body for a redirect that keeps the method.
TEST_F(Import, RetriedCreationResendsTheSameBytes) {
  const std::string model = patterned(700'000);
  models.on("GET", "/chunked", [model](const RecordedRequest&) {
    FakeAnswer a = file_answer(model);
    a.fault = FakeAnswer::Fault::chunked;
    a.pieces = 3000;
    return a;
  });
  // first changes the prepared answer for the first request; later requests get it unchanged.
  struct Case {
    const char* name;
    std::function<void(FakeAnswer&)> first;
  } cases[] = {
      {"dropped unanswered", [](FakeAnswer& a) { a.fault = FakeAnswer::Fault::drop_after_request; }},
      {"307 to the same place",
       [](FakeAnswer& a) {
         // Assigning a whole new answer also discards what the handler had set on it,
         // close_connection included. The Location names the same path, so the repeated request
         // comes back to this handler and counts as the second.
         a = json_answer(307, "");
         a.headers = {{"Location", "/assets/v1/assets"}};
       }},
  };
  for (const auto& c : cases) {
    roblox.reset_overrides();
    roblox.server().clear_requests();
    auto attempts = std::make_shared<std::atomic<int>>(0);
    roblox.server().on("POST", "/assets/v1/assets", [first = c.first, attempts](const RecordedRequest&) {
      FakeAnswer a = json_answer(200, R"({"path":"operations/op-again","done":false})");
      a.close_connection = true;
      // Must come after the normal answer is filled in, since first either adds a fault to it or
      // replaces it.
      if (++*attempts == 1) first(a);
      return a;
    });
    const HttpAnswer answer = import({{"modelUrl", model_url("/chunked")}});
    ASSERT_EQ(answer.status, 200) << c.name << answer.body;
    const auto sent = creations(roblox);
    // Both ways of resending end in two recorded creations: a new attempt by the bridge in one
    // case, libcurl following the redirect in the other.
    ASSERT_EQ(sent.size(), 2u) << c.name;
    EXPECT_EQ(without_boundary(sent[1]), without_boundary(sent[0])) << c.name;
    const auto parts = parse_multipart(sent[1].header("Content-Type"), sent[1].body);
    ASSERT_EQ(parts.size(), 2u) << c.name;
    // Needed besides the comparison of the two bodies: two requests that are damaged in the same
    // way would still be equal to each other. Part 0 is the request JSON, part 1 the file.
    EXPECT_EQ(parts[1].content, model) << c.name;
  }
}

TEST_F(Import, TwoImportsAtOnceKeepTheirOwnBytesAndFormats) {
  models.on("GET", "/a.glb", [](const RecordedRequest&) {
    FakeAnswer a = file_answer(std::string(5000, 'A'));
    // Twice the delay of the other download, so the two imports overlap and the one started first
    // receives its model last. State shared between imports would then be likely to mix them up.
    a.delay = 200ms;
    return a;
  });
  models.on("GET", "/b.zip", [](const RecordedRequest&) {
    FakeAnswer a = file_answer(make_zip({{"b.fbx", std::string(7000, 'B')}}));
    a.delay = 100ms;
    return a;
  });
  // launch::async forces a thread of its own. The default policy could put the call off until
  // get(), and the imports would run one after the other.
  auto first = std::async(std::launch::async, [&] {
    return import({{"modelUrl", model_url("/a.glb")}, {"displayName", "A"}});
  });
  auto second = std::async(std::launch::async, [&] {
    return import({{"modelUrl", model_url("/b.zip")}, {"displayName", "B"}, {"format", "fbx"}});
  });
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  const auto created = roblox.created();
  ASSERT_EQ(created.size(), 2u);
  for (const auto& c : created) {
    // The order of the two creations is not fixed, so each is recognised by its display name. The
    // quotes belong to the search: a bare A would also match the "AI" of the default description.
    const bool is_a = c.request_json.find("\"A\"") != std::string::npos;
    EXPECT_EQ(c.file_bytes, is_a ? std::string(5000, 'A') : std::string(7000, 'B'));
    EXPECT_EQ(c.file_name, is_a ? "model.glb" : "model.fbx");
  }
  EXPECT_EQ(history().size(), 2u);
}

// The asset exists at Roblox once it answered: a history file that cannot be saved
// is told in one line, and the web app still gets the operation id to follow.
TEST_F(Import, HistoryWriteFailureStillAnswersTheOperation) {
  models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  // A folder now stands where the history writes its temporary file, so saving fails while the
  // rest of the import works.
  std::filesystem::create_directories(history_path.string() + ".tmp");
  HttpAnswer answer;
  const std::string log = logged([&] {
    answer = import({{"modelUrl", model_url("/ok.glb")}});
    // Called inside the logged work, because the line about the failed save may be written only
    // after the answer has been sent.
    EXPECT_FALSE(service.bridge().history().flush());  // saved off the loop: waits for its attempt
  });
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::string id = roblox.created().back().operation_id;
  EXPECT_EQ(json::parse(answer.body)["result"]["operationId"], id);
  // The leading newline makes sure that the message starts a line of its own.
  EXPECT_NE(log.find("\n[History] The upload history could not be saved: "), std::string::npos) << log;
  EXPECT_TRUE(service.bridge().uploads().session_ids().contains(id));
  // The record is kept in memory although it could not be saved, so the list can still show it and
  // a later save can include it.
  EXPECT_EQ(history().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(history_path));

  // Clears the way for the next save. The poll below changes the record to completed, and the
  // flush then has to bring the whole history to disk, including what failed before.
  std::filesystem::remove(history_path.string() + ".tmp");
  EXPECT_EQ(json::parse(poll(id).body)["result"]["status"], "completed");
  ASSERT_TRUE(service.bridge().history().flush());
  const auto saved = parse_history_records(read_whole_file(history_path).value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at(0)["id"], id);
  EXPECT_EQ(saved->at(0)["status"], "completed");
}

// Whatever Roblox answers the creation with, the bridge answers clearly, logs one short
// line and registers only an upload it can follow.
TEST_F(Import, HostileCreationAnswers) {
  models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  // 100,000 levels in 200,000 bytes: well below the limit of 1 MiB, so it is the depth and not the
  // size that must refuse it.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string long_message(5000, 'm');
  // record_error tells two kinds of failure apart. Without a usable path or readable answer
  // nothing is registered; once there is an operation id, a bad asset id or an error message
  // leaves a failed record. The long message is cut to 300 characters for the answer and to 1000
  // for the record, each with an ellipsis added.
  struct Case {
    const char* name;
    std::string body;
    bool chunked;
    unsigned status;
    std::string detail;        // empty: not checked
    std::string record_error;  // empty: nothing registered
  } cases[] = {
      {"deep junk beside done", R"({"path":"operations/op-deep","done":true,"junk":)" + deep + "}", false, 502,
       "Roblox's asset creation answer nests more than 64 levels deep", ""},
      {"deep error message", R"({"path":"operations/op-deep2","done":true,"error":{"message":)" + deep + "}}", false,
       502, "Roblox's asset creation answer nests more than 64 levels deep", ""},
      {"larger than 1 MiB", R"({"path":"operations/op-big","x":")" + std::string(2 << 20, 'x') + "\"}", false, 502,
       "Roblox's asset creation answer is larger than 1 MiB (1048576 bytes)", ""},
      {"larger than 1 MiB, no length", R"({"path":"operations/op-big2","x":")" + std::string(2 << 20, 'x') + "\"}",
       true, 502, "Roblox's asset creation answer is larger than 1 MiB (1048576 bytes)", ""},
      {"path without an id", R"({"path":"operations/","done":false})", false, 502,
       "Roblox returned an operation path without an operation ID: operations/", ""},
      {"asset id that would change the URL",
       R"({"path":"operations/op-url","done":true,"response":{"assetId":"1/../../../x?y#"}})", false, 502,
       "Roblox returned an asset ID that is not a number: 1/../../../x?y#",
       "Roblox returned an asset ID that is not a number: 1/../../../x?y#"},
      {"asset id that is an array", R"({"path":"operations/op-arr","done":true,"response":{"assetId":[1,2]}})", false,
       502, "Roblox returned an asset ID that is not a number: [1,2]",
       "Roblox returned an asset ID that is not a number: [1,2]"},
      {"negative asset id", R"({"path":"operations/op-neg","done":true,"response":{"assetId":-5}})", false, 502,
       "Roblox returned an asset ID that is not a number: -5", "Roblox returned an asset ID that is not a number: -5"},
      {"long error message", R"({"path":"operations/op-long","done":true,"error":{"message":")" + long_message + "\"}}",
       false, 400, std::string(300, 'm') + "\u2026", std::string(1000, 'm') + "\u2026"},
      {"error message that is an object",
       R"({"path":"operations/op-obj","done":true,"error":{"message":{"a":[1,{"b":null}]}}})", false, 400,
       R"({"a":[1,{"b":null}]})", R"({"a":[1,{"b":null}]})"},
  };
  for (const auto& c : cases) {
    roblox.reset_overrides();
    roblox.server().on("POST", "/assets/v1/assets", [c](const RecordedRequest&) {
      FakeAnswer a = json_answer(200, c.body);
      // Chunked answers carry no Content-Length, so the size limit has to take effect while the
      // body is being received.
      if (c.chunked) a.fault = FakeAnswer::Fault::chunked;
      return a;
    });
    // Taken for each case, since the records of earlier cases stay in the history.
    const size_t records_before = history().size();
    HttpAnswer answer;
    const std::string log = logged([&] { answer = import({{"modelUrl", model_url("/ok.glb")}}); });
    EXPECT_EQ(answer.status, c.status) << c.name << answer.body.substr(0, 300);
    if (!c.detail.empty()) {
      EXPECT_EQ(json::parse(answer.body)["detail"], c.detail) << c.name;
      // The newline after the detail shows that the log uses the same shortened text as the answer
      // and ends the line there.
      EXPECT_NE(log.find(c.detail + "\n"), std::string::npos) << c.name << log;
    }
    // Roblox's text must not fill the log: the 5000 characters of the long message alone would go
    // over this bound.
    EXPECT_LT(log.size(), 4096u) << c.name;
    if (c.record_error.empty()) {
      EXPECT_EQ(history().size(), records_before) << c.name;
    } else {
      ASSERT_EQ(history().size(), records_before + 1) << c.name;
      EXPECT_EQ(history().front()["status"], "failed") << c.name;
      EXPECT_EQ(history().front()["error"], c.record_error) << c.name;
      // An id that is not a number must not end up in a link, so the record has the error and no
      // URL.
      EXPECT_TRUE(history().front()["assetUrl"].is_null()) << c.name;
    }
  }
  // An ordinary request still gets its answer after the whole table, so none of these bodies
  // brought the service down.
  EXPECT_EQ(http_request(service.port(), "GET", "/status").status, 200);
}

// Imports with MAX_MODEL_MB at 1, so the cases stay small.
class ImportLimits : public Import {
 protected:
  // The limit is part of the options the service is built from, so it goes in through the
  // constructor and not through a test body.
  ImportLimits() : Import([](TestServiceOptions& options) { options.settings.max_model_mb = 1; }) {}
  // One MB is 1024 * 1024 = 1,048,576 bytes here. A model of exactly this size passes, and one
  // byte more is refused.
  static constexpr std::size_t limit = 1 << 20;
};

TEST_F(ImportLimits, ModelsOverTheLimitAreRefusedBeforeRoblox) {
  const std::string over_download = "Model download is larger than the limit of 1 MB";
  const std::string over_entry = "Model in ZIP is larger than the limit of 1 MB";
  struct Case {
    const char* name;
    // A function and not a finished answer, so each body of about 1 MB is built when it is asked
    // for.
    std::function<FakeAnswer()> answer;
    unsigned status;
    std::string detail;  // empty: a 200
  } cases[] = {
      // Half the body, then nothing: only the declared length can have refused it.
      {"declared too big",
       [] {
         FakeAnswer a = file_answer(std::string(limit + 1, 'g'));
         a.fault = FakeAnswer::Fault::stall_mid_body;
         return a;
       },
       400, over_download},
      {"streamed too big",
       [] {
         FakeAnswer a = file_answer(std::string(limit + 1, 'g'));
         a.fault = FakeAnswer::Fault::chunked;
         return a;
       },
       400, over_download},
      {"inflates too big",
       [] {
         // 1,048,577 equal bytes deflate to a few kilobytes at most, so the download itself is far
         // below the limit. It is the unpacked size that has to be refused, with the text about
         // the ZIP.
         return file_answer(make_zip({{"big.glb", std::string(limit + 1, 'g'), false, true}}));
       },
       400, over_entry},
      {"download just under", [] { return file_answer(std::string(limit, 'g')); }, 200, ""},
      {"streamed just under",
       [] {
         FakeAnswer a = file_answer(std::string(limit, 'g'));
         a.fault = FakeAnswer::Fault::chunked;
         return a;
       },
       200, ""},
      {"entry just under",
       [] {
         return file_answer(make_zip({{"big.glb", std::string(limit, 'g'), false, true}}));
       },
       200, ""},
  };
  for (const auto& c : cases) {
    // Each case serves the same path, so the handler of the case before has to go first.
    models.drop_handlers_after(0);
    models.on("GET", "/model", [answer = c.answer](const RecordedRequest&) { return answer(); });
    const std::size_t created_before = roblox.created().size();
    HttpAnswer answer;
    const std::string log = logged([&] { answer = import({{"modelUrl", model_url("/model")}}); });
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(roblox.created().size(), created_before + 1) << c.name;
      // Accepting the model is not enough: a body cut off at the limit would be shorter than this
      // and show up here.
      EXPECT_EQ(roblox.created().back().file_bytes, std::string(limit, 'g')) << c.name;
      continue;
    }
    EXPECT_EQ(json::parse(answer.body)["detail"], c.detail) << c.name;
    // The log adds the name of the setting to raise; the answer to the web app leaves it out.
    EXPECT_NE(log.find("[Upload] " + c.detail + " (MAX_MODEL_MB)\n"), std::string::npos) << c.name << "\n" << log;
    EXPECT_EQ(log.find("Uploading to Roblox"), std::string::npos) << c.name;
    EXPECT_EQ(roblox.created().size(), created_before) << c.name;
  }
  // Three cases succeed and three are refused, so three records show that a refusal for size
  // leaves none.
  EXPECT_EQ(history().size(), 3u);
}

TEST_F(Import, ZipsAreRecognisedAndCheckedAsTheStandardReaderDoes) {
  // 3004 bytes, so a declared size of 1000 in the last two cases is clearly too small.
  const std::string model = "glTF" + std::string(3000, 'z');
  struct Case {
    const char* name;
    std::string download;
    unsigned status;  // 200: the entry was sent; 500: a damaged archive
  } cases[] = {
      {"newline after the end record", make_zip({{"a.glb", model}}) + "\n", 200},
      {"padding after the end record", make_zip({{"a.glb", model, false, true}}) + std::string(4096, '\0'), 200},
      {"deflated entry longer than declared", make_zip({{"a.glb", model, false, true, 1000}}), 500},
      {"stored entry longer than declared", make_zip({{"a.glb", model, false, false, 1000}}), 500},
  };
  for (const auto& c : cases) {
    models.drop_handlers_after(0);
    models.on("GET", "/pack.zip", [download = c.download](const RecordedRequest&) { return file_answer(download); });
    const std::size_t created_before = roblox.created().size();
    HttpAnswer answer;
    const std::string log = logged([&] { answer = import({{"modelUrl", model_url("/pack.zip")}}); });
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    // Expected for the damaged archives too: they are recognised as ZIPs and fail while the entry
    // is read, instead of being sent to Roblox as if the archive were a model.
    EXPECT_NE(log.find("[Upload] Extracting GLB from ZIP...\n"), std::string::npos) << c.name << log;
    if (c.status == 200) {
      ASSERT_EQ(roblox.created().size(), created_before + 1) << c.name;
      EXPECT_EQ(roblox.created().back().file_bytes, model) << c.name;
    } else {
      // An entry longer than declared must not be cut to the declared 1000 bytes and sent; nothing
      // is created at all.
      EXPECT_EQ(roblox.created().size(), created_before) << c.name;
    }
  }
}

TEST_F(Import, RobloxStatusesThatCannotBePassedOnBecome502) {
  models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  // HTTP allows no body with 204 and 304, so the detail could not be delivered under them, and 600
  // and 999 lie outside the valid classes 1xx to 5xx. The text Roblox sent is added after a colon
  // if there is any, as with "odd".
  struct Case {
    unsigned status;
    std::string body;
    std::string detail;
  } cases[] = {
      {204, "", "Roblox upload failed: Roblox answered with HTTP status 204"},
      {304, "", "Roblox upload failed: Roblox answered with HTTP status 304"},
      {600, "odd", "Roblox upload failed: Roblox answered with HTTP status 600: odd"},
      {999, "", "Roblox upload failed: Roblox answered with HTTP status 999"},
  };
  for (const auto& c : cases) {
    roblox.reset_overrides();
    roblox.server().on("POST", "/assets/v1/assets",
                       [c](const RecordedRequest&) { return json_answer(c.status, c.body); });
    const HttpAnswer answer = import({{"modelUrl", model_url("/ok.glb")}});
    EXPECT_EQ(answer.status, 502) << c.status;
    EXPECT_EQ(json::parse(answer.body)["detail"], c.detail) << c.status;
  }
  // A creation that Roblox did not accept leaves no record, whichever status it came with.
  EXPECT_TRUE(history().empty());
}

// A long Roblox error body is quoted in the answer as in the log: 300 characters at most.
TEST_F(Import, RobloxErrorBodiesAreQuotedShortInTheAnswer) {
  models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  const std::string long_body(100'000, 'e');
  // The ellipsis is one character but three bytes in UTF-8, so the quoted part is 303 bytes long.
  const std::string quoted = std::string(300, 'e') + "\u2026";
  const std::pair<unsigned, unsigned> statuses[] = {{400, 400}, {600, 502}};  // passed on, and one that is not
  for (const auto& [roblox_status, status] : statuses) {
    roblox.reset_overrides();
    roblox.server().on("POST", "/assets/v1/assets", [body = long_body, code = roblox_status](const RecordedRequest&) {
      return json_answer(code, body);
    });
    const HttpAnswer answer = import({{"modelUrl", model_url("/ok.glb")}});
    EXPECT_EQ(answer.status, status);
    const std::string detail = json::parse(answer.body)["detail"];
    // Compares the end of the detail, because the words before the quote differ between the two
    // statuses.
    EXPECT_EQ(detail.substr(detail.size() - quoted.size()), quoted) << detail.size();
    // With 303 bytes taken by the quote, fewer than 97 are left for the words before it.
    EXPECT_LT(detail.size(), 400u);
  }
}

TEST_F(Import, OverlongNamesAreRefusedBeforeTheDownload) {
  models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  std::string two_hundred_umlauts;
  // Each character takes two bytes in UTF-8, so the name is 400 bytes long and still within the
  // limit of 200. A check that counted bytes would refuse it.
  for (int i = 0; i < 200; ++i) two_hundred_umlauts += "\xc3\xa4";
  struct Case {
    const char* name;
    json body;
    unsigned status;
    std::string detail;
  };
  const std::vector<Case> cases{
      {"displayName of 200 characters", {{"displayName", two_hundred_umlauts}}, 200, ""},
      {"displayName of 201 characters",
       {{"displayName", std::string(201, 'n')}},
       400,
       "displayName is longer than 200 characters"},
      {"description of 1000 characters", {{"description", std::string(1000, 'd')}}, 200, ""},
      {"description of 1001 characters",
       {{"description", std::string(1001, 'd')}},
       400,
       "description is longer than 1000 characters"},
  };
  for (const auto& c : cases) {
    json body = c.body;
    body["modelUrl"] = model_url("/ok.glb");
    // Accepted cases do download the model, so a refused one is compared with the count just
    // before it and not with zero.
    const std::size_t downloads = models.requests().size();
    HttpAnswer answer;
    const std::string log = logged([&] { answer = import(body); });
    EXPECT_EQ(answer.status, c.status) << c.name << answer.body;
    if (c.status == 200) continue;
    EXPECT_EQ(json::parse(answer.body)["detail"], c.detail) << c.name;
    EXPECT_EQ(models.requests().size(), downloads) << c.name;
    // The lengths are checked before the import is announced, so there is no Starting line either.
    EXPECT_EQ(log, "") << c.name;
  }
}

// Records what the service tells the window about transfers.
class ProgressWindow : public WindowPort {
 public:
  struct Call {
    TransferProgress progress;
    std::chrono::steady_clock::time_point at;
  };
  void post(std::function<void()>) override {}
  void post_upload_event() override {}
  void post_bring_to_front() override {}
  void post_transfer_progress(TransferProgress progress) override {
    // Reports may come from a thread of the service while the test reads, so the list is touched
    // only under the mutex.
    std::lock_guard lock(mutex_);
    calls_.push_back({progress, std::chrono::steady_clock::now()});
  }
  // Returns a copy made under the lock, so the caller can go through it while further reports
  // arrive.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // mutable because calls() is const and still has to lock it.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

TEST_F(Import, TransferProgressReachesTheWindowAtMostTenTimesASecond) {
  // Shared, so the handler and the checks below use one buffer of 2 MB.
  const auto model = std::make_shared<const std::string>(2'000'000, 'p');
  models.on("GET", "/slow.glb", [model](const RecordedRequest&) {
    FakeAnswer a = file_answer(*model);
    a.fault = FakeAnswer::Fault::trickle;
    // 40 pieces of 50,000 bytes with 20 ms between them stretch the download to roughly 0.8 s.
    // That leaves time for several reports, while one per piece would be far more than the allowed
    // rate.
    a.pieces = 40;
    a.gap = 20ms;
    return a;
  });
  ProgressWindow window;
  service.frame().window().attach(&window);
  const auto started = std::chrono::steady_clock::now();
  const HttpAnswer answer = import({{"modelUrl", model_url("/slow.glb")}});
  const auto took = std::chrono::steady_clock::now() - started;
  // Comes before the first ASSERT on purpose: a failing ASSERT returns at once, and window would
  // be destroyed while still attached.
  service.frame().window().detach();
  ASSERT_EQ(answer.status, 200) << answer.body;

  const auto calls = window.calls();
  ASSERT_GE(calls.size(), 2u);
  // The download ends at its full size, then the upload runs to its full body.
  std::size_t download_end = 0;
  while (download_end < calls.size() && calls[download_end].progress.done != model->size()) ++download_end;
  // Guards the accesses that follow: if no report reached the full size, download_end would be one
  // past the last element.
  ASSERT_LT(download_end, calls.size());
  EXPECT_EQ(calls[download_end].progress.total, model->size());
  const auto& last = calls.back().progress;
  EXPECT_GT(last.total, model->size());  // the multipart body around the model
  EXPECT_EQ(last.done, last.total);
  // Checked up to the end of the download only, because the count starts again for the upload that
  // follows.
  for (std::size_t i = 1; i <= download_end; ++i) EXPECT_GE(calls[i].progress.done, calls[i - 1].progress.done);
  // About ten a second per transfer, plus one final report for each.
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100;
  // An import of 850 ms gives 8 tenths, as the division drops the rest, and so allows 12 reports.
  // The 4 extra cover the final report of each transfer and the rounding.
  EXPECT_LE(static_cast<long>(calls.size()), tenths + 4) << calls.size() << " calls in " << tenths << " tenths";
}

}  // namespace
}  // namespace bridge
