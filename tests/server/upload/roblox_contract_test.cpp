// The bridge against Roblox as Roblox documents it: what each answer of the token,
// operation and asset calls leaves in the token store, the answer and the record.
#include "server/roblox/roblox_error.hpp"
#include "tests/server/upload/upload_fixture.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
using namespace bridge::testing;
using nlohmann::json;

OperationPlan moderated(std::string state) {
  OperationPlan plan;
  plan.moderation = std::move(state);
  return plan;
}

class RobloxContract : public UploadFixture {
 protected:
  RobloxContract() {
    models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  }
  std::string start_upload() {
    const HttpAnswer a = import({{"modelUrl", model_url("/ok.glb")}, {"displayName", "Chair"}});
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body)["result"]["operationId"];
  }
  void store(const std::string& access, std::optional<std::string> refresh, double expires_at = UPLOAD_T0 + 3600) {
    service.on_loop([&] {
      service.bridge().account().tokens().set({access, refresh, expires_at, UserInfo{"2000001", "ann_1", "Ann"}});
    });
  }
  void lookups_answer(FakeAnswer answer) {
    roblox.server().on("GET", "/assets/v1/operations/*", [answer](const RecordedRequest&) { return answer; });
  }
  bool connected() { return service.bridge().account().tokens().connected(); }
};

TEST_F(RobloxContract, AnswersToTheTokenOperationAndAssetCalls) {
  const std::string rejected = "Roblox moderation rejected this model";
  struct Case {
    const char* name;
    OperationPlan plan;
    std::function<void()> arrange;  // after the upload was registered with at-test
    unsigned status;
    std::string answer;  // result.status, or the refusal's detail
    std::string error;   // of a failed answer and record
    std::string record_status;
    std::string moderation;  // the record's moderationState; empty: none
    bool connected_after;
    std::string log_piece;
  } cases[] = {
      {"approved",
       moderated("Approved"),
       {},
       200,
       "completed",
       "",
       "completed",
       "Approved",
       true,
       "[Poll] Upload completed!"},
      {"approved, enum spelling",
       moderated("MODERATION_STATE_APPROVED"),
       {},
       200,
       "completed",
       "",
       "completed",
       "Approved",
       true,
       "[Poll] Upload completed!"},
      {"in review",
       moderated("Reviewing"),
       {},
       200,
       "completed",
       "",
       "completed",
       "Reviewing",
       true,
       "[Poll] Upload completed!"},
      {"in review, enum spelling",
       moderated("MODERATION_STATE_REVIEWING"),
       {},
       200,
       "completed",
       "",
       "completed",
       "Reviewing",
       true,
       "[Poll] Upload completed!"},
      {"rejected",
       moderated("Rejected"),
       {},
       200,
       "failed",
       rejected,
       "failed",
       "Rejected",
       true,
       "[Poll] Upload failed: " + rejected},
      {"rejected, enum spelling",
       moderated("MODERATION_STATE_REJECTED"),
       {},
       200,
       "failed",
       rejected,
       "failed",
       "Rejected",
       true,
       "[Poll] Upload failed: " + rejected},
      {"no moderation result",
       moderated(""),
       {},
       200,
       "completed",
       "",
       "completed",
       "",
       true,
       "[Poll] Upload completed!"},
      {"lookup 400",
       {},
       [&] { lookups_answer(json_answer(400, R"({"code":"INVALID_ARGUMENT","message":"Invalid operation id."})")); },
       200,
       "failed",
       "Invalid operation id. (INVALID_ARGUMENT)",
       "failed",
       "",
       true,
       "[Poll] Upload failed: Invalid operation id. (INVALID_ARGUMENT)"},
      {"lookup 403: the token lacks asset:read",
       {},
       [&] {
         roblox.issue_access_token("at-write-only", "openid profile asset:write");
         store("at-write-only", "rt-test");
       },
       200,
       "failed",
       "The request requires higher privileges than provided by the token. (INSUFFICIENT_SCOPE)",
       "failed",
       "",
       true,
       "[Poll] Upload failed: The request requires higher privileges"},
      {"lookup 404",
       {},
       [&] { lookups_answer(json_answer(404, R"({"code":"NOT_FOUND","message":"Not found"})")); },
       200,
       "processing",
       "",
       "processing",
       "",
       true,
       "[Poll] Checking upload status..."},
      {"lookup 429",
       {},
       [&] { lookups_answer(json_answer(429, R"({"code":"RESOURCE_EXHAUSTED","message":"Too many requests"})")); },
       200,
       "processing",
       "",
       "processing",
       "",
       true,
       "[Poll] Checking upload status..."},
      {"lookup 500",
       {},
       [&] { lookups_answer(json_answer(500, R"({"code":"INTERNAL","message":"Oops"})")); },
       200,
       "processing",
       "",
       "processing",
       "",
       true,
       "[Poll] Checking upload status..."},
      {"lookup 503",
       {},
       [&] { lookups_answer(json_answer(503, "")); },
       200,
       "processing",
       "",
       "processing",
       "",
       true,
       "[Poll] Checking upload status..."},
      // The user removed the app at Roblox: the access token is dead and its refresh refused.
      {"ended session",
       {},
       [&] {
         roblox.issue_refresh_token("rt-test");
         roblox.end_session_of("at-test");
       },
       401,
       "Not connected to Roblox",
       "",
       "processing",
       "",
       false,
       "[Token] Refresh refused: 400 invalid_grant; sign in again"},
      {"refresh refused at expiry",
       {},
       [&] { store("at-test", "rt-spent", UPLOAD_T0 + 30); },
       401,
       "Not connected to Roblox",
       "",
       "processing",
       "",
       false,
       "[Token] Refresh refused: 400 invalid_grant; sign in again"},
      // Dead before its time, with a good refresh token: one refresh, one more try.
      {"dead access token",
       {},
       [&] {
         roblox.issue_refresh_token("rt-test");
         store("at-revoked", "rt-test");
       },
       200,
       "completed",
       "",
       "completed",
       "Approved",
       true,
       "[Token] Refreshed. Expires in 900s"},
      {"refresh in trouble",
       {},
       [&] {
         store("at-revoked", "rt-test");
         roblox.server().on("POST", "/oauth/v1/token", [](const RecordedRequest&) { return json_answer(503, ""); });
       },
       200,
       "processing",
       "",
       "processing",
       "",
       true,
       "[Token] Refresh failed: 503"},
  };
  for (const auto& c : cases) {
    roblox.reset_overrides();
    roblox.set_plan(c.plan);
    roblox.issue_access_token("at-test");  // anew, when the case before ended its session
    store("at-test", "rt-test");
    const std::string id = start_upload();
    if (c.arrange) c.arrange();
    service.clear_log();
    const HttpAnswer answer = poll(id);
    const std::string log = service.take_log();
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    const auto body = nlohmann::ordered_json::parse(answer.body);
    if (c.status == 200) {
      EXPECT_EQ(body["result"]["status"], c.answer) << c.name;
      if (!c.error.empty()) {
        EXPECT_EQ(body["result"]["error"], c.error) << c.name;
      }
      if (c.answer == "completed") {
        EXPECT_EQ(body["result"].contains("moderationState"), !c.moderation.empty()) << c.name;
        if (!c.moderation.empty()) {
          EXPECT_EQ(body["result"].back(), c.moderation) << c.name << ": the last member";
        }
      }
    } else {
      EXPECT_EQ(body["detail"], c.answer) << c.name;
    }
    const auto record = history().front();
    EXPECT_EQ(record["id"], id) << c.name;
    EXPECT_EQ(record["status"], c.record_status) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(record["error"], c.error) << c.name;
    }
    EXPECT_EQ(record.value("moderationState", ""), c.moderation) << c.name;
    if (c.moderation == "Rejected") {
      EXPECT_EQ(record["assetId"], roblox.asset_id_of(id)) << c.name << ": the asset id is kept";
    }
    EXPECT_EQ(connected(), c.connected_after) << c.name;
    EXPECT_EQ(json::parse(http_request(service.port(), "GET", "/status").body)["connected"], c.connected_after)
        << c.name;
    EXPECT_NE(log.find(c.log_piece), std::string::npos) << c.name << "\n" << log;
    // A record in review is looked at again by the bridge; nothing else is.
    EXPECT_EQ(service.bridge().uploads().looks().contains({LookKind::asset, id}), c.moderation == "Reviewing")
        << c.name;
  }
}

TEST_F(RobloxContract, CreationAnswers) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    unsigned status;
    std::string detail;  // empty: the processing answer
    std::optional<std::string> retry_after;
    std::size_t creations;  // requests that reached Roblox's create endpoint
    bool connected_after;
  } cases[] = {
      {"rate limited with retry-after",
       [&] {
         roblox.server().on("POST", "/assets/v1/assets", [](const RecordedRequest&) {
           FakeAnswer a = json_answer(429, R"({"code":"RESOURCE_EXHAUSTED","message":"Too many requests"})");
           a.headers = {{"retry-after", "17"}};
           return a;
         });
       },
       429, "Roblox is rate-limiting uploads; try again in 17 s", "17", 1, true},
      {"rate limited, reset header only",
       [&] {
         roblox.server().on("POST", "/assets/v1/assets", [](const RecordedRequest&) {
           FakeAnswer a = json_answer(429, "");
           a.headers = {{"x-ratelimit-reset", "42"}};
           return a;
         });
       },
       429, "Roblox is rate-limiting uploads; try again in 42 s", "42", 1, true},
      {"dead token, good refresh: created with the new one",
       [&] {
         roblox.issue_refresh_token("rt-test");
         store("at-revoked", "rt-test");
       },
       200, "", std::nullopt, 2, true},
      {"dead token, refresh refused", [&] { store("at-revoked", "rt-spent"); }, 401,
       "Not connected to Roblox. Please connect your Roblox account first.", std::nullopt, 1, false},
      {"dead token, no refresh token held", [&] { store("at-revoked", std::nullopt); }, 401,
       "Not connected to Roblox. Please connect your Roblox account first.", std::nullopt, 1, false},
  };
  for (const auto& c : cases) {
    roblox.reset_overrides();
    roblox.server().clear_requests();
    store("at-test", "rt-test");
    c.arrange();
    const std::size_t created_before = roblox.created().size();
    const HttpAnswer answer = import({{"modelUrl", model_url("/ok.glb")}});
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    const json body = json::parse(answer.body);
    if (c.detail.empty()) {
      EXPECT_EQ(body["result"]["status"], "processing") << c.name;
      EXPECT_EQ(roblox.created().size(), created_before + 1) << c.name;
    } else {
      EXPECT_EQ(body["detail"], c.detail) << c.name;
    }
    EXPECT_EQ(answer.header("Retry-After"), c.retry_after) << c.name;
    EXPECT_EQ(roblox_requests_to("/assets/v1/assets"), c.creations) << c.name;
    EXPECT_EQ(connected(), c.connected_after) << c.name;
  }
}

TEST(RobloxErrorText, ReadsEachDocumentedShape) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"code":"INVALID_ARGUMENT","message":"Invalid cursor."})", "Invalid cursor. (INVALID_ARGUMENT)"},
      {R"({"error":"INVALID_ARGUMENT","message":"Invalid cursor.","errorDetails":[{}]})",
       "Invalid cursor. (INVALID_ARGUMENT)"},
      {R"({"errors":[{"code":0,"message":"Invalid API Key"}]})", "Invalid API Key"},
      {R"({"code":400,"message":"Failed to parse the file"})", "Failed to parse the file (400)"},
      {R"({"errors":{"assetId":["The value 'a' is not valid."]},"title":"One or more validation errors occurred.",)"
       R"("status":400})",
       "One or more validation errors occurred.; assetId: The value 'a' is not valid."},
      {R"({"error":"invalid_grant","error_description":"Refresh token is invalid"})",
       "Refresh token is invalid (invalid_grant)"},
      {R"({"code":"UNAUTHENTICATED"})", "UNAUTHENTICATED"},
      {"<html>gateway</html>", "<html>gateway</html>"},
      {"", ""},
      {R"({"message":")" + std::string(1000, 'm') + R"("})", std::string(300, 'm') + "\u2026"},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(roblox_error_text(body), text) << body;
}

}  // namespace
}  // namespace bridge
