// Uploads an earlier run left "processing": asked about once an account signs in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "server/history/history_file.hpp"
#include "server/history/upload_history.hpp"
#include "server/upload/leftover_check.hpp"
#include "server/upload/session_upload_ids.hpp"
#include "tests/support/fake_roblox.hpp"
#include "tests/support/history_records.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/test_service.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
using namespace bridge::testing;
using nlohmann::json;
using nlohmann::ordered_json;
using steady = std::chrono::steady_clock;

// Builds one history record as JSON, with the asset fields and the error null. The creation time
// is the same for each, so age comes from a record's place in the list. Tests also compare whole
// records with this result, so its fields must match what the history gives back.
ordered_json record(const std::string& id, const std::string& status, const std::string& user) {
  return {{"id", id},         {"displayName", "Model " + id}, {"createdAt", "2026-01-02T03:04:05"},
          {"status", status}, {"assetId", nullptr},           {"assetUrl", nullptr},
          {"error", nullptr}, {"robloxUsername", user}};
}

// Calls the selection directly, without a service. In the "filters" case only "a" and "e" remain:
// the second "a" is a repeat, "f" belongs to "ANN_1", which differs in case, and the bare 42, the
// record without a user and the one with a numeric id are passed over.
TEST(LeftoversToAsk, NewestFirstOnlyTheUsersOwnUnaskedAndNotOfThisRun) {
  SessionUploadIds this_run;
  // This id is processing and belongs to ann_1 too, so only its place in this set keeps it out of
  // the result.
  this_run.add("mine-now");
  std::vector<ordered_json> many;
  // The list is newest first, so m0 is the newest and m24 the oldest; the cap of 20 drops m20 to
  // m24.
  for (int i = 0; i < 25; ++i) many.push_back(record("m" + std::to_string(i), "processing", "ann_1"));
  std::vector<std::string> newest20;
  for (int i = 0; i < 20; ++i) newest20.push_back("m" + std::to_string(i));
  ordered_json no_user = record("x1", "processing", "ann_1");
  no_user.erase("robloxUsername");
  ordered_json numeric_id = record("x2", "processing", "ann_1");
  numeric_id["id"] = 7;
  struct Case {
    const char* name;
    std::vector<ordered_json> records;
    std::string username;
    std::set<std::string> asked;
    std::vector<std::string> expected;
  } cases[] = {
      {"the 20 newest of 25", many, "ann_1", {}, newest20},
      {"filters",
       {record("a", "processing", "ann_1"), record("b", "processing", "bob_2"), record("c", "completed", "ann_1"),
        record("d", "failed", "ann_1"), record("mine-now", "processing", "ann_1"), record("e", "processing", "ann_1"),
        record("asked", "processing", "ann_1"), record("a", "processing", "ann_1"), ordered_json(42), no_user,
        numeric_id, record("f", "processing", "ANN_1")},
       "ann_1",
       {"asked"},
       {"a", "e"}},
      {"asked ones leave room for older ones",
       many,
       "ann_1",
       {"m0", "m1"},
       [] {
         // The cap counts what is left after filtering: with m0 and m1 already asked, the 20
         // places go to m2 up to m21.
         std::vector<std::string> ids;
         for (int i = 2; i < 22; ++i) ids.push_back("m" + std::to_string(i));
         return ids;
       }()},
      {"no user name, no leftovers", {record("g", "processing", "")}, "", {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(leftovers_to_ask(records_of(c.records), c.username, this_run, c.asked, LEFTOVERS_PER_CONNECTION),
              c.expected)
        << c.name;
}

// One operation read as the fake Roblox received it.
struct Read {
  std::string id;
  std::string authorization;
  // Steady clock, so the gaps between reads are not distorted by changes to the system time.
  steady::time_point at;
};

class Leftovers : public ::testing::Test {
 protected:
  // The history file holds `records` (newest first) before the bridge starts.
  explicit Leftovers(const std::vector<ordered_json>& records = seeded()) : history_path(seed(records)) {
    // Set before the service starts, so no read can miss it. Each operation read is noted here,
    // whether it comes from the leftover check or from a status request.
    roblox.server().on("GET", "/assets/v1/operations/*", [this](const RecordedRequest& r) {
      const std::string id = r.target.substr(std::string("/assets/v1/operations/").size());
      std::lock_guard lock(mutex);
      // The time is taken under the lock, so the list's order and its times agree.
      reads.push_back({id, r.header("Authorization"), steady::now()});
      if (id == "op-done")
        return json_answer(200, R"({"path":"operations/op-done","done":true,"response":{"assetId":555}})");
      if (id == "op-refused")
        return json_answer(200, R"({"path":"operations/op-refused","done":true,"error":{"message":"Mesh too large"}})");
      if (id == "op-bob")
        return json_answer(200, R"({"path":"operations/op-bob","done":true,"response":{"assetId":777}})");
      // Ids not handled above, such as op-unknown, get a 404, which must leave their record
      // processing.
      return json_answer(404, R"({"code":"NOT_FOUND","message":"Operation not found"})");
    });
    // Created last in the constructor: it needs the fake's origin and CA file, and the history
    // file must already be filled.
    service = std::make_unique<TestService>(
        TestServiceOptions{.settings = test_settings(roblox.origin(), roblox.ca_file()), .history_path = history_path});
  }

  // Newest first: two leftovers of ann_1 Roblox settles, one of bob_2, a finished one,
  // and one Roblox does not know.
  static std::vector<ordered_json> seeded() {
    return {record("op-done", "processing", "ann_1"), record("op-bob", "processing", "bob_2"),
            record("op-refused", "processing", "ann_1"), record("op-finished", "completed", "ann_1"),
            record("op-unknown", "processing", "ann_1")};
  }

  // Static because it runs in the member initializer list, before the mutex, reads and service
  // exist. The history object is local, so it is gone before the service opens the same path.
  static std::filesystem::path seed(const std::vector<ordered_json>& records) {
    const auto path = scratch_history_path();
    UploadHistory history(path);
    // Added from the back, oldest first, so that op-done goes in last and counts as the newest.
    for (auto it = records.rbegin(); it != records.rend(); ++it) history.add(testing::record_of(*it));
    return path;
  }

  // Runs the whole sign-in: the bridge gives an authorization URL, the fake turns it into a
  // callback query, and the callback completes it. A failed ASSERT leaves only this function, not
  // the test that called it.
  void sign_in() {
    const HttpAnswer authorize = http_request(service->port(), "GET", "/roblox/authorize");
    const std::string url = json::parse(authorize.body)["auth_url"];
    const HttpAnswer page = http_request(service->port(), "GET", "/roblox/callback?" + roblox.callback_query_for(url));
    ASSERT_EQ(page.status, 200) << page.body;
  }

  // Returns a copy, so a test can go through it while the fake adds more reads.
  std::vector<Read> seen() {
    std::lock_guard lock(mutex);
    return reads;
  }
  // Waits (bounded, as a guard against a hang) until the fake has seen `n` reads.
  void wait_for_reads(std::size_t n) {
    // At most 600 waits of 50 ms, about 30 s. It gives up silently, so callers must check what
    // arrived.
    for (int i = 0; i < 600 && seen().size() < n; ++i) std::this_thread::sleep_for(50ms);
  }
  // Keyed by id for lookups. Indexing an id that is not there yields null, so the comparison fails
  // instead of throwing.
  std::map<std::string, ordered_json> records() {
    std::map<std::string, ordered_json> by_id;
    for (const auto& r : testing::elements_of(service->bridge().history().get_all())) by_id[r["id"]] = r;
    return by_id;
  }
  static std::vector<std::string> ids(const std::vector<Read>& reads) {
    std::vector<std::string> out;
    for (const auto& r : reads) out.push_back(r.id);
    return out;
  }

  FakeRoblox roblox;
  std::filesystem::path history_path;
  std::mutex mutex;
  std::vector<Read> reads;
  // Declared last and so destroyed first, while the fake it talks to and the mutex and list used
  // by the handler still exist.
  std::unique_ptr<TestService> service;
};

TEST_F(Leftovers, AfterSignInTheUsersLeftoversAreAskedOnceNewestFirstAndPaced) {
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(seen().empty()) << "no account, no traffic";
  // Drops the start-up lines, so the log read below covers only what follows the sign-in.
  service->clear_log();
  sign_in();
  wait_for_reads(3);
  std::this_thread::sleep_for(1500ms);  // room for a read that should not come
  const auto first = seen();
  ASSERT_EQ(ids(first), (std::vector<std::string>{"op-done", "op-refused", "op-unknown"}));
  for (std::size_t i = 1; i < first.size(); ++i) {
    // Checks only a lower bound, so a slow machine cannot fail it; three reads span at least 1.8
    // s.
    EXPECT_GE(first[i].at - first[i - 1].at, 900ms) << "read " << i;
    EXPECT_EQ(first[i].authorization, first[0].authorization);
  }
  EXPECT_EQ(first[0].authorization.rfind("Bearer ", 0), 0u);

  auto by_id = records();
  EXPECT_EQ(by_id["op-done"]["status"], "completed");
  // Roblox answered with the number 555; the history keeps it as a string.
  EXPECT_EQ(by_id["op-done"]["assetId"], "555");
  EXPECT_EQ(by_id["op-done"]["assetUrl"], "https://create.roblox.test/dashboard/creations/store/555/configure");
  EXPECT_EQ(by_id["op-done"]["error"], nullptr);
  EXPECT_EQ(by_id["op-refused"]["status"], "failed");
  EXPECT_EQ(by_id["op-refused"]["error"], "Mesh too large");
  EXPECT_EQ(by_id["op-refused"]["assetId"], nullptr);
  // The 404 must change nothing, so the whole record is compared, not just its status.
  EXPECT_EQ(by_id["op-unknown"], record("op-unknown", "processing", "ann_1"));
  EXPECT_EQ(by_id["op-bob"], record("op-bob", "processing", "bob_2"));
  const std::string log = service->take_log();
  EXPECT_NE(log.find("[Poll] Checking upload status...\n[Poll] Upload completed!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Poll] Checking upload status...\n[Poll] Upload failed: Mesh too large\n"), std::string::npos)
      << log;

  // Signing in again asks nothing twice; the web app's own status request still works
  // and leaves the file as it is.
  const std::string file_before = read_whole_file(history_path).value_or("");
  sign_in();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(seen().size(), 3u);
  const HttpAnswer status = http_request(service->port(), "GET", "/upload-status/op-done");
  EXPECT_EQ(json::parse(status.body)["result"]["assetId"], "555");
  // The status request reads the operation from Roblox again although the record is already
  // completed, hence a fourth read.
  EXPECT_EQ(seen().size(), 4u);
  EXPECT_EQ(read_whole_file(history_path).value_or(""), file_before);
}

TEST_F(Leftovers, AnotherUsersSignInEndsTheAskingAndUsesOnlyItsOwnToken) {
  // A long interval leaves time for the second sign-in between ann_1's first read and her next
  // one.
  service->bridge().leftovers().set_interval(3s);
  sign_in();
  wait_for_reads(1);
  // Must come before the second sign-in, which takes its user from these claims.
  roblox.set_claims({{"sub", "2000002"}, {"name", "Bob"}, {"preferred_username", "bob_2"}});
  sign_in();
  wait_for_reads(2);
  std::this_thread::sleep_for(3500ms);  // ann_1's next turn would have come by now
  const auto all = seen();
  // Without the change of user, op-refused would have been the second read.
  ASSERT_EQ(ids(all), (std::vector<std::string>{"op-done", "op-bob"}));
  EXPECT_NE(all[1].authorization, all[0].authorization);
  // The 3 s interval less 300 ms of tolerance: a new sign-in does not bring the next read forward.
  EXPECT_GE(all[1].at - all[0].at, 2700ms) << "the pacing holds across sign-ins";
  auto by_id = records();
  EXPECT_EQ(by_id["op-bob"]["assetId"], "777");
  EXPECT_EQ(by_id["op-refused"]["status"], "processing");
}

// Same fixture with a history that gives ann_1 nothing to ask: her one record is finished, and the
// one still processing is bob_2's.
class NoLeftovers : public Leftovers {
 protected:
  NoLeftovers() : Leftovers({record("op-finished", "completed", "ann_1"), record("op-bob", "processing", "bob_2")}) {}
};

TEST_F(NoLeftovers, NothingIsAsked) {
  sign_in();
  // Gives an unwanted read time to arrive; an immediate check would pass even if one were on its
  // way.
  std::this_thread::sleep_for(1000ms);
  EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace bridge
