// The bridge's own looks, driven step by step on the service loop with the fixture's
// clock: the fake Roblox counts what reaches it.
#include "tests/server/upload/upload_fixture.hpp"
#include "tests/support/history_records.hpp"

namespace bridge {
namespace {
using namespace bridge::testing;
using nlohmann::json;

class BackgroundLooksTest : public UploadFixture {
 protected:
  // Stopping the bridge's own schedule leaves look_at as what drives the looks, so the counts
  // below depend on the fake clock and not on real time.
  BackgroundLooksTest() {
    models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
    roblox.issue_refresh_token("rt-test");  // the clock runs past the first access token
    // The test makes each look itself, at the times it sets.
    service.on_loop([&] { service.bridge().background_looks().stop(); });
  }
  // The plan has to be in place before the import, because it decides how the fake Roblox answers
  // for the operation this import creates.
  std::string start_upload(OperationPlan plan) {
    roblox.set_plan(plan);
    const HttpAnswer a = import({{"modelUrl", model_url("/ok.glb")}, {"displayName", "Chair"}});
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body)["result"]["operationId"];
  }
  // Sets the clock to `seconds` after the start and makes the look that is due, if any.
  bool look_at(double seconds) {
    // Seconds count from the fixed start time and not from the previous call. The look itself runs
    // on the service loop, and the result says whether one was due.
    clock->store(UPLOAD_T0 + seconds);
    return service.run<bool>([this] { return service.bridge().background_looks().look_once(); });
  }
  std::size_t lookups() { return roblox_requests_to("/assets/v1/operations/"); }
  // The final 1 is the first digit of the fake asset ids. It keeps the create request, whose path
  // ends at /assets, out of the count.
  std::size_t asset_reads() { return roblox_requests_to("/assets/v1/assets/1"); }
  nlohmann::ordered_json record(const std::string& id) {
    for (const auto& r : history())
      if (r["id"] == id) return r;
    // An unknown id gives JSON null, so a comparison on one of its fields fails the expectation.
    return {};
  }
};

// The lookup with this number is the one that reports the end: with 3, two lookups answer that the
// operation is still running and the third that it is done.
OperationPlan done_after(int polls, std::string moderation = "Approved") {
  OperationPlan plan;
  plan.done_after_polls = polls;
  plan.moderation = std::move(moderation);
  return plan;
}

// Lookups by the web app and by the bridge count towards the same plan. Here they fall at 15, 20
// and 35 s, and the third ends the upload. Without the poll at 20 s the bridge's second look would
// have come at 45 s.
TEST_F(BackgroundLooksTest, AnUploadNobodyPollsIsFollowedToItsEnd) {
  const std::string id = start_upload(done_after(3));
  EXPECT_FALSE(look_at(14.9));
  EXPECT_TRUE(look_at(15));
  EXPECT_EQ(lookups(), 1u);
  EXPECT_EQ(record(id)["status"], "processing");

  // The web app polls at 20 s and is answered as ever; the bridge waits 15 s from there.
  clock->store(UPLOAD_T0 + 20);
  EXPECT_EQ(json::parse(poll(id).body)["result"]["status"], "processing");
  EXPECT_EQ(lookups(), 2u);
  EXPECT_FALSE(look_at(34));
  service.clear_log();
  EXPECT_TRUE(look_at(35));
  EXPECT_EQ(lookups(), 3u);
  EXPECT_EQ(service.take_log(), "[Poll] Checking upload status...\n[Poll] Upload completed!\n");
  EXPECT_EQ(record(id)["status"], "completed");
  EXPECT_EQ(record(id)["moderationState"], "Approved");
  EXPECT_FALSE(look_at(3000));
  EXPECT_EQ(lookups(), 3u);
}

TEST_F(BackgroundLooksTest, FollowingEndsAfterAnHourAndAtDisconnect) {
  const std::string id = start_upload(done_after(1000));
  int looks = 0;
  // Steps of one second find the moment of each look. After 105 s they come 300 s apart, the last
  // at 3405 s; the next would be at 3705 s, past the hour.
  for (double t = 0; t <= 4000; t += 1) looks += look_at(t);
  EXPECT_EQ(looks, 14);  // 15, 45, 105 s, then every 5 minutes within the hour
  EXPECT_EQ(lookups(), 14u);
  EXPECT_EQ(record(id)["status"], "processing");

  const std::string second = start_upload(done_after(1000));
  http_request(service.port(), "POST", "/disconnect");
  // Counted after the disconnect, so requests made by the disconnect itself do not matter, only
  // those that a later look would add.
  const std::size_t before = roblox.server().requests().size();
  EXPECT_TRUE(look_at(4000 + 15));  // taken, and dropped: nobody is connected
  EXPECT_FALSE(look_at(4000 + 60));
  EXPECT_EQ(roblox.server().requests().size(), before);
  (void)second;
}

// The upload is already done here and only moderation is open, so the bridge reads the asset
// instead of the operation, first after 30 s and then after another 60 s. A rejection turns the
// finished record into a failed one with an error text.
TEST_F(BackgroundLooksTest, ARecordInReviewIsReadAgainUntilRobloxDecides) {
  struct Case {
    const char* name;
    std::string decision;  // as GET asset answers once Roblox decided
    std::string status;
    std::string moderation;
    std::string error;
  } cases[] = {
      {"approved", "MODERATION_STATE_APPROVED", "completed", "Approved", ""},
      {"rejected", "Rejected", "failed", "Rejected", "Roblox moderation rejected this model"},
  };
  double t0 = 0;
  for (const auto& c : cases) {
    clock->store(UPLOAD_T0 + t0);
    const std::string id = start_upload(done_after(1, "Reviewing"));
    // Taken before the poll: the expected count of one more read after the first look also shows
    // that the poll does not read the asset.
    const std::size_t reads = asset_reads();
    ASSERT_EQ(json::parse(poll(id).body)["result"]["moderationState"], "Reviewing") << c.name;
    EXPECT_FALSE(look_at(t0 + 29)) << c.name;
    EXPECT_TRUE(look_at(t0 + 30)) << c.name;
    EXPECT_EQ(asset_reads(), reads + 1) << c.name;
    EXPECT_EQ(record(id)["moderationState"], "Reviewing") << c.name;
    EXPECT_FALSE(look_at(t0 + 89)) << c.name;
    // Set between the two looks, so the first still sees the review and the second finds the
    // decision.
    roblox.set_moderation(roblox.asset_id_of(id), c.decision);
    EXPECT_TRUE(look_at(t0 + 90)) << c.name;
    EXPECT_EQ(asset_reads(), reads + 2) << c.name;
    const auto r = record(id);
    EXPECT_EQ(r["status"], c.status) << c.name;
    EXPECT_EQ(r["moderationState"], c.moderation) << c.name;
    EXPECT_EQ(r["assetId"], roblox.asset_id_of(id)) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(r["error"], c.error) << c.name;
    }
    EXPECT_FALSE(look_at(t0 + 4000)) << c.name << ": nothing more to read";
    // The cases share one service and one clock, so the next starts after the last time this one
    // looked at, 4000 s after its own start.
    t0 += 5000;
  }
}

// Reviews left open by an earlier session are found in the history and scheduled again. The two
// records differ in id and user name, and only the connected user's is taken up, since the other
// belongs to a different account.
TEST_F(BackgroundLooksTest, ASignInTakesUpTheUsersRecordsInReview) {
  const nlohmann::ordered_json earlier = {
      {"id", "op-earlier"},    {"displayName", "Old"},      {"createdAt", "2026-01-02T03:04:05"},
      {"status", "completed"}, {"assetId", "100000000001"}, {"assetUrl", nullptr},
      {"error", nullptr},      {"robloxUsername", "ann_1"}, {"moderationState", "Reviewing"}};
  service.bridge().history().add(testing::record_of(earlier));
  const nlohmann::ordered_json someone_else = [&] {
    auto r = earlier;
    r["id"] = "op-other";
    r["robloxUsername"] = "bob";
    return r;
  }();
  service.bridge().history().add(testing::record_of(someone_else));
  // Called directly on the service loop, without going through a whole sign-in.
  service.on_loop([&] { service.bridge().background_looks().account_connected(); });
  EXPECT_TRUE(service.bridge().uploads().looks().contains({LookKind::asset, "op-earlier"}));
  EXPECT_FALSE(service.bridge().uploads().looks().contains({LookKind::asset, "op-other"}));
}

}  // namespace
}  // namespace bridge
