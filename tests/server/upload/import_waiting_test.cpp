// Imports that wait for room in the model budget, downloads that take long, and
// callers that leave before their model reaches Roblox.
#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "tests/server/upload/upload_fixture.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
using namespace bridge::testing;
using nlohmann::json;

constexpr std::size_t limit = 1 << 20;  // MAX_MODEL_MB=1: two downloads of it fill the budget

// A body sent in `pieces` parts, `gap` apart, with its length declared up front.
FakeAnswer trickle(std::size_t bytes, int pieces, std::chrono::milliseconds gap) {
  FakeAnswer a = file_answer(std::string(bytes, 't'));
  a.fault = FakeAnswer::Fault::trickle;
  a.pieces = pieces;
  a.gap = gap;
  return a;
}

std::string import_request(unsigned short port, const json& body) {
  const std::string text = body.dump();
  return "POST /import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

class ImportWaiting : public UploadFixture {
 protected:
  ImportWaiting() : UploadFixture([](TestServiceOptions& options) { options.settings.max_model_mb = 1; }) {}

  void set_times(std::chrono::milliseconds budget_wait, std::chrono::milliseconds whole_download) {
    service.on_loop([&] {
      service.bridge().uploads().times().budget_wait = budget_wait;
      service.bridge().uploads().times().whole_download = whole_download;
    });
  }

  std::future<HttpAnswer> import_later(const std::string& name, const std::string& path) {
    return std::async(std::launch::async, [this, name, path] {
      return import({{"modelUrl", model_url(path)}, {"displayName", name}});
    });
  }

  // Waits (generously) until `done` holds; false when it never did.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // The log so far, kept across reads.
  const std::string& log() {
    log_ += service.take_log();
    return log_;
  }
  bool logged(const std::string& piece) { return log().find(piece) != std::string::npos; }

  std::size_t model_requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : models.requests()) n += r.target == path;
    return n;
  }

  // Display names of the assets created, in the order Roblox received them.
  std::vector<std::string> created_names() {
    std::vector<std::string> names;
    for (const auto& asset : roblox.created()) names.push_back(json::parse(asset.request_json)["displayName"]);
    return names;
  }

  std::uint64_t held() {
    std::uint64_t bytes = 0;
    service.on_loop([&] {
      bytes = service.bridge().uploads().model_budgets().downloads.in_use() +
              service.bridge().uploads().model_budgets().inflated.in_use();
    });
    return bytes;
  }

  // Two imports whose downloads trickle and together fill the download budget.
  std::vector<std::future<HttpAnswer>> fill_the_budget() {
    models.on("GET", "/full-*", [](const RecordedRequest&) { return trickle(limit, 20, 100ms); });
    std::vector<std::future<HttpAnswer>> holders;
    holders.push_back(import_later("Holder A", "/full-a.glb"));
    holders.push_back(import_later("Holder B", "/full-b.glb"));
    EXPECT_TRUE(eventually([&] { return model_requests_to("/full-a.glb") + model_requests_to("/full-b.glb") == 2; }));
    return holders;
  }

  std::string log_;
};

TEST_F(ImportWaiting, TricklingDownloadsHoldOnlyTheLengthTheyDeclare) {
  models.on("GET", "/slow-*", [](const RecordedRequest&) { return trickle(64 * 1024, 20, 100ms); });
  models.on("GET", "/quick.glb", [](const RecordedRequest&) { return file_answer("glTF quick"); });
  auto a = import_later("Slow A", "/slow-a.glb");
  auto b = import_later("Slow B", "/slow-b.glb");
  ASSERT_TRUE(eventually([&] { return model_requests_to("/slow-a.glb") + model_requests_to("/slow-b.glb") == 2; }));
  // Had each slow download kept the whole limit, this one would wait for one of them.
  const HttpAnswer quick = import({{"modelUrl", model_url("/quick.glb")}, {"displayName", "Quick"}});
  EXPECT_EQ(quick.status, 200) << quick.body;
  EXPECT_EQ(a.get().status, 200);
  EXPECT_EQ(b.get().status, 200);
  const auto names = created_names();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.front(), "Quick");
  EXPECT_EQ(held(), 0u);
}

// Only the final answer's declared length counts: a redirect's own body is small, and
// a model sent chunked keeps the whole limit.
TEST_F(ImportWaiting, OnlyTheFinalAnswersLengthIsHeld) {
  const std::string model(200 * 1024, 'm');
  models.on("GET", "/moved.glb", [this](const RecordedRequest&) {
    FakeAnswer a = file_answer("moved");
    a.status = 302;
    a.headers = {{"Location", model_url("/streamed.glb")}};
    return a;
  });
  models.on("GET", "/streamed.glb", [model](const RecordedRequest&) {
    FakeAnswer a = file_answer(model);
    a.fault = FakeAnswer::Fault::chunked;
    a.pieces = 50;
    return a;
  });
  const HttpAnswer answer = import({{"modelUrl", model_url("/moved.glb")}});
  EXPECT_EQ(answer.status, 200) << answer.body;
  ASSERT_EQ(roblox.created().size(), 1u);
  EXPECT_EQ(roblox.created().front().file_bytes, model);
  EXPECT_EQ(held(), 0u);
}

TEST_F(ImportWaiting, AnImportThatWaitsTooLongIsAnswered503AndCreatesNothing) {
  set_times(300ms, 600'000ms);
  auto holders = fill_the_budget();
  models.on("GET", "/late.glb", [](const RecordedRequest&) { return file_answer("glTF late"); });
  const HttpAnswer late = import({{"modelUrl", model_url("/late.glb")}, {"displayName", "Late"}});
  EXPECT_EQ(late.status, 503);
  EXPECT_EQ(json::parse(late.body)["detail"], "Too many models are being imported at once; try again in a minute");
  for (auto& holder : holders) EXPECT_EQ(holder.get().status, 200);
  EXPECT_TRUE(logged("[Upload] Too many models are being imported at once: gave up waiting after 300 ms\n")) << log();
  EXPECT_EQ(model_requests_to("/late.glb"), 0u);
  auto names = created_names();
  std::sort(names.begin(), names.end());  // the holders finish in either order
  EXPECT_EQ(names, (std::vector<std::string>{"Holder A", "Holder B"}));
  EXPECT_EQ(history().size(), 2u);
  EXPECT_EQ(held(), 0u);
}

TEST_F(ImportWaiting, CallersWhoLeaveBeforeTheUploadGetNothingCreated) {
  models.on("GET", "/plain.glb", [](const RecordedRequest&) { return file_answer("glTF plain"); });
  // 40 s in all, far longer than the test waits for the stop: the download is cut.
  models.on("GET", "/trickle.glb", [](const RecordedRequest&) { return trickle(64 * 1024, 400, 100ms); });
  // Its header, then nothing for 40 s: no progress would tell of the caller's leaving,
  // and no read time-out ends it first.
  models.on("GET", "/stalled.glb", [](const RecordedRequest&) { return trickle(64 * 1024, 2, 40s); });
  service.on_loop([&] {
    service.bridge().outbound().options().read_timeout = 60s;
    service.bridge().outbound().options().write_timeout = 60s;
  });
  const std::string stopped = "[Upload] Stopped: the caller disconnected before the upload\n";
  struct Case {
    const char* name;
    bool budget_full;  // two other imports hold the whole download budget meanwhile
    std::string path;
    std::function<bool()> time_to_leave;
    bool creation_delayed;  // Roblox takes its time to answer the creation
    bool recorded;
  } cases[] = {
      {"while waiting for room", true, "/plain.glb", [&] { return logged("[Upload] Starting: Leaver\n"); }, false,
       false},
      {"during the download", false, "/trickle.glb", [&] { return model_requests_to("/trickle.glb") > 0; }, false,
       false},
      {"during a download that stalls", false, "/stalled.glb", [&] { return model_requests_to("/stalled.glb") > 0; },
       false, false},
      {"after the creation was sent", false, "/plain.glb", [&] { return roblox_requests_to("/assets/v1/assets") > 0; },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    models.clear_requests();
    roblox.server().clear_requests();
    roblox.reset_overrides();
    const std::size_t records_before = history().size();
    const std::size_t created_before = roblox.created().size();
    if (c.creation_delayed) {
      roblox.server().on("POST", "/assets/v1/assets", [](const RecordedRequest&) {
        FakeAnswer a = json_answer(200, R"({"path": "operations/op-after-leaving", "done": false})");
        a.delay = 250ms;  // within the read time-out of the fixture
        return a;
      });
    }
    std::vector<std::future<HttpAnswer>> holders;
    if (c.budget_full) holders = fill_the_budget();
    log_.clear();
    service.clear_log();

    RawConnection leaver(service.port(),
                         import_request(service.port(), {{"modelUrl", model_url(c.path)}, {"displayName", "Leaver"}}));
    ASSERT_TRUE(eventually(c.time_to_leave));
    leaver.close();

    if (c.recorded) {
      ASSERT_TRUE(eventually([&] { return history().size() == records_before + 1; }));
      EXPECT_EQ(history().front()["id"], "op-after-leaving");
      EXPECT_EQ(history().front()["displayName"], "Leaver");
      EXPECT_FALSE(logged(stopped)) << log();
    } else {
      ASSERT_TRUE(eventually([&] { return logged(stopped); })) << log();
      // Stopped while the others still hold the budget, or in the middle of its
      // download, not once that is done.
      EXPECT_FALSE(logged("[Upload] Model downloaded")) << log();
      EXPECT_EQ(roblox_requests_to("/assets/v1/assets"), 0u);
      EXPECT_EQ(history().size(), records_before);
    }
    if (c.budget_full) {
      EXPECT_EQ(model_requests_to(c.path), 0u);  // it never got to its download
    }
    for (auto& holder : holders) EXPECT_EQ(holder.get().status, 200);
    EXPECT_EQ(roblox.created().size(), created_before + holders.size());
    // What it held is back: a later import runs at once.
    ASSERT_TRUE(eventually([&] { return held() == 0; }));
    roblox.reset_overrides();
    EXPECT_EQ(import({{"modelUrl", model_url("/plain.glb")}}).status, 200);
  }
}

TEST_F(ImportWaiting, AWholeDownloadHasATimeLimitEvenWhileDataMoves) {
  set_times(60'000ms, 500ms);
  models.on("GET", "/steady.glb", [](const RecordedRequest&) { return trickle(64 * 1024, 40, 100ms); });
  const HttpAnswer answer = import({{"modelUrl", model_url("/steady.glb")}});
  EXPECT_EQ(answer.status, 408);
  EXPECT_EQ(json::parse(answer.body)["detail"], "Model download timed out: it took longer than 500 ms in all");
  EXPECT_EQ(roblox_requests_to("/assets/v1/assets"), 0u);
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(held(), 0u);
}

}  // namespace
}  // namespace bridge
