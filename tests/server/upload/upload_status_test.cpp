#include "tests/server/upload/upload_fixture.hpp"
#include "tests/support/history_records.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
using namespace bridge::testing;
using nlohmann::json;

class Polling : public UploadFixture {
 protected:
  Polling() {
    models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  }
  // A processing upload registered through the real import.
  std::string start_upload() {
    const HttpAnswer a = import({{"modelUrl", model_url("/ok.glb")}, {"displayName", "Chair"}});
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body)["result"]["operationId"];
  }
  // Roblox answers every operation lookup with this.
  void roblox_answers(FakeAnswer answer) {
    roblox.server().on("GET", "/assets/v1/operations/*", [answer](const RecordedRequest&) { return answer; });
  }
  std::string logged_poll(const std::string& id, HttpAnswer& answer) {
    service.clear_log();
    answer = poll(id);
    return service.take_log();
  }
};

TEST_F(Polling, FollowsAnUploadToItsAssetAndThenAnswersLocally) {
  const std::string id = start_upload();
  HttpAnswer answer;
  const std::string log = logged_poll(id, answer);
  EXPECT_EQ(log, "[Poll] Checking upload status...\n[Poll] Upload completed!\n");
  const json result = json::parse(answer.body)["result"];
  const std::string asset = result["assetId"];
  const std::string url = "https://create.roblox.test/dashboard/creations/store/" + asset + "/configure";
  EXPECT_EQ(answer.body, R"({"success":true,"result":{"operationId":")" + id + R"(","status":"completed","assetId":")" +
                             asset + R"(","assetUrl":")" + url + R"(","moderationState":"Approved"}})");
  EXPECT_EQ(history()[0]["status"], "completed");
  EXPECT_EQ(history()[0]["assetUrl"], url);

  const size_t lookups = roblox_requests_to("/assets/v1/operations/");
  const std::string local_log = logged_poll(id, answer);
  EXPECT_EQ(local_log, "");
  EXPECT_EQ(roblox_requests_to("/assets/v1/operations/"), lookups);
  EXPECT_EQ(answer.body, R"({"success":true,"result":{"operationId":")" + id + R"(","status":"completed","assetId":")" +
                             asset + R"(","assetUrl":")" + url + R"(","error":null,"moderationState":"Approved"}})");
}

TEST_F(Polling, AnswerTable) {
  const std::string long_message(200, 'x');
  struct Case {
    const char* name;
    std::function<void()> arrange;
    unsigned status;
    std::string status_text;  // result.status, empty when no result
    std::string log;          // exact (a 500 adds the framework's own line after it)
    std::string record_status;
    std::string record_error;
  } cases[] = {
      {"not done", [&] { roblox_answers(json_answer(200, R"({"path":"operations/x","done":false})")); }, 200,
       "processing", "[Poll] Checking upload status...\n", "processing", ""},
      {"Roblox 404", [&] { roblox_answers(json_answer(404, R"({"code":"NOT_FOUND"})")); }, 200, "processing",
       "[Poll] Checking upload status...\n", "processing", ""},
      {"Roblox 500", [&] { roblox_answers(json_answer(500, "oops")); }, 200, "processing",
       "[Poll] Checking upload status...\n", "processing", ""},
      {"timed out",
       [&] {
         FakeAnswer a = json_answer(200, "{}");
         a.delay = 1s;
         roblox_answers(a);
       },
       200, "processing", "[Poll] Timeout, retrying...\n", "processing", ""},
      {"reset",
       [&] {
         FakeAnswer a;
         a.fault = FakeAnswer::Fault::reset_before_answer;
         roblox_answers(a);
       },
       500, "", "", "processing", ""},
      {"200 but not JSON", [&] { roblox_answers(json_answer(200, "<html>")); }, 500, "",
       "[Poll] Checking upload status...\n", "processing", ""},
      {"done with error",
       [&] {
         roblox_answers(json_answer(200, json{{"done", true}, {"error", {{"message", long_message}}}}.dump()));
       },
       200, "failed", "[Poll] Checking upload status...\n[Poll] Upload failed: " + long_message + "\n", "failed",
       long_message},
      {"done, empty response", [&] { roblox_answers(json_answer(200, R"({"done":true,"response":{}})")); }, 200,
       "failed", "[Poll] Checking upload status...\n[Poll] Upload done but no asset ID returned\n", "failed",
       "Upload completed but no Asset ID returned"},
      {"not done with error",
       [&] {
         roblox_answers(json_answer(200, json{{"done", false}, {"error", {{"message", long_message}}}}.dump()));
       },
       200, "failed", "[Poll] Checking upload status...\n[Poll] Upload error: " + std::string(80, 'x') + "\n", "failed",
       long_message},
      {"answer nested 100,000 deep",
       [&] {
         roblox_answers(json_answer(200, R"({"done":true,"response":{"assetId":)" + std::string(100'000, '[') +
                                             std::string(100'000, ']') + "}}"));
       },
       502, "",
       "[Poll] Checking upload status...\n[Poll] Upload failed: Roblox's operation answer nests more than 64 levels "
       "deep\n",
       "failed", "Roblox's operation answer nests more than 64 levels deep"},
      {"answer larger than 1 MiB",
       [&] { roblox_answers(json_answer(200, R"({"done":false,"x":")" + std::string(3 << 20, 'x') + "\"}")); }, 502, "",
       "[Poll] Upload failed: Roblox's operation answer is larger than 1 MiB (1048576 bytes)\n", "failed",
       "Roblox's operation answer is larger than 1 MiB (1048576 bytes)"},
      {"asset id that would change the URL",
       [&] { roblox_answers(json_answer(200, R"({"done":true,"response":{"assetId":"1/../../../x?y#"}})")); }, 200,
       "failed",
       "[Poll] Checking upload status...\n[Poll] Upload failed: Roblox returned an asset ID that is not a number: "
       "1/../../../x?y#\n",
       "failed", "Roblox returned an asset ID that is not a number: 1/../../../x?y#"},
      {"not done, error without message",
       [&] { roblox_answers(json_answer(200, R"({"done":false,"error":{"code":2}})")); }, 200, "failed",
       "[Poll] Checking upload status...\n[Poll] Upload error: Unknown error\n", "failed", "Unknown error"},
  };
  for (const auto& c : cases) {
    roblox.reset_overrides();
    const std::string id = start_upload();
    c.arrange();
    HttpAnswer answer;
    const std::string log = logged_poll(id, answer);
    EXPECT_EQ(answer.status, c.status) << c.name << answer.body.substr(0, 300);
    if (c.status == 502) {
      EXPECT_EQ(json::parse(answer.body)["detail"], c.record_error) << c.name;
    }
    if (c.status == 500) {
      EXPECT_EQ(log.rfind(c.log + "Exception in GET /upload-status/", 0), 0u) << c.name << log;
    } else {
      EXPECT_EQ(log, c.log) << c.name;
    }
    if (!c.status_text.empty()) {
      const json body = json::parse(answer.body);
      EXPECT_EQ(body["result"]["status"], c.status_text) << c.name;
      EXPECT_EQ(body["success"], c.status_text != "failed") << c.name;
      if (c.status_text == "failed") {
        EXPECT_EQ(answer.body, R"({"success":false,"result":{"operationId":")" + id +
                                   R"(","status":"failed","error":)" + json(c.record_error).dump() + "}}")
            << c.name;
      }
      if (c.status_text == "processing") {
        EXPECT_EQ(answer.body, R"({"success":true,"result":{"operationId":")" + id + R"(","status":"processing"}})")
            << c.name;
      }
    }
    const auto record = history().front();
    EXPECT_EQ(record["id"], id);
    EXPECT_EQ(record["status"], c.record_status) << c.name;
    EXPECT_EQ(status_word(service.bridge().uploads().find_operation(id).value().status), c.record_status) << c.name;
    if (!c.record_error.empty()) {
      EXPECT_EQ(record["error"], c.record_error) << c.name;
    }
  }
}

TEST_F(Polling, FailedEntryIsAnsweredLocallyButOnlyWhileConnected) {
  roblox.set_plan(done_now([](OperationPlan& p) { p.error = json{{"message", "Bad mesh"}}; }));
  ASSERT_EQ(import({{"modelUrl", model_url("/ok.glb")}}).status, 400);
  ASSERT_FALSE(roblox.created().empty());
  const std::string id = roblox.created().back().operation_id;
  const size_t lookups = roblox_requests_to("/assets/v1/operations/");
  EXPECT_EQ(poll(id).body, R"({"success":false,"result":{"operationId":")" + id +
                               R"(","status":"failed","assetId":null,"assetUrl":null,"error":"Bad mesh"}})");
  EXPECT_EQ(roblox_requests_to("/assets/v1/operations/"), lookups);

  service.on_loop([&] { service.bridge().account().tokens().clear(); });
  const HttpAnswer refused = poll(id);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"detail":"Not connected to Roblox"})");
}

TEST_F(Polling, EntriesExpireAfterAnHourEvenOnARefusedCall) {
  const std::string done_id = start_upload();
  EXPECT_EQ(json::parse(poll(done_id).body)["result"]["status"], "completed");
  const std::string processing_id = start_upload();
  clock->store(UPLOAD_T0 + 3600);  // exactly an hour: kept
  poll("other");
  EXPECT_EQ(service.bridge().uploads().operation_count(), 2u);

  service.on_loop([&] { service.bridge().account().tokens().clear(); });
  clock->store(UPLOAD_T0 + 3600.5);
  EXPECT_EQ(poll(done_id).status, 401);
  EXPECT_EQ(service.bridge().uploads().operation_count(), 0u);
  (void)processing_id;
}

TEST_F(Polling, AfterExpiryRobloxIsAskedAgainAndTheRecordStaysAsItWas) {
  const std::string id = start_upload();
  poll(id);
  ASSERT_TRUE(service.bridge().history().flush());
  const std::string file_before = *read_whole_file(history_path);
  clock->store(UPLOAD_T0 + 4000);
  service.on_loop([&] {
    service.bridge().account().tokens().set({"at-test", "rt", UPLOAD_T0 + 9000, UserInfo{"2000001", "ann_1", "Ann"}});
  });
  const size_t lookups = roblox_requests_to("/assets/v1/operations/");
  HttpAnswer answer;
  const std::string log = logged_poll(id, answer);
  EXPECT_EQ(json::parse(answer.body)["result"]["status"], "completed");
  EXPECT_EQ(log, "[Poll] Checking upload status...\n[Poll] Upload completed!\n");
  EXPECT_EQ(roblox_requests_to("/assets/v1/operations/"), lookups + 1);
  ASSERT_TRUE(service.bridge().history().flush());
  EXPECT_EQ(*read_whole_file(history_path), file_before);
  EXPECT_FALSE(service.bridge().uploads().find_operation(id).has_value());
}

TEST_F(Polling, UnknownIdUpdatesARecordLeftByAnEarlierRun) {
  // An upload from an earlier run, still "processing" in the file.
  const nlohmann::ordered_json old_record = {
      {"id", "op-earlier"},     {"displayName", "Old"},     {"createdAt", "2026-01-02T03:04:05"},
      {"status", "processing"}, {"assetId", nullptr},       {"assetUrl", nullptr},
      {"error", nullptr},       {"robloxUsername", "ann_1"}};
  service.bridge().history().add(testing::record_of(old_record));
  roblox_answers(json_answer(200, R"({"path":"operations/op-earlier","done":true,"response":{"assetId":777}})"));
  const HttpAnswer answer = poll("op-earlier");
  EXPECT_EQ(json::parse(answer.body)["result"]["assetId"], "777");
  EXPECT_EQ(history()[0]["status"], "completed");
  EXPECT_EQ(history()[0]["assetId"], "777");
  EXPECT_EQ(service.bridge().uploads().operation_count(), 0u);
}

TEST_F(Polling, OperationIdTravelsAsOnePercentEncodedSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%20b%3Fc", "/assets/v1/operations/a%20b%3Fc"},
      {"%2e%2e", "/assets/v1/operations/%2E%2E"},
      {"%2E", "/assets/v1/operations/%2E"},
      {"..%2e", "/assets/v1/operations/..."},
  };
  for (const auto& [id, target] : cases) {
    poll(id);
    const auto requests = roblox.server().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target, target) << id;
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer at-test");
  }
}

TEST_F(Polling, ExpiringTokenIsRefreshedBeforeRobloxIsAsked) {
  const std::string id = start_upload();
  roblox.issue_refresh_token("rt-test");
  service.on_loop([&] {
    service.bridge().account().tokens().set(
        {"at-test", "rt-test", UPLOAD_T0 + 30, UserInfo{"2000001", "ann_1", "Ann"}});
  });
  EXPECT_EQ(json::parse(poll(id).body)["result"]["status"], "completed");
  const auto requests = roblox.server().requests();
  EXPECT_EQ(requests[requests.size() - 2].target, "/oauth/v1/token");
  EXPECT_NE(requests.back().header("Authorization"), "Bearer at-test");
}

}  // namespace
}  // namespace bridge
