// The service under mixed load with open event streams, and failures at the edges that
// the feature tests do not reach: the service must answer them and keep serving.
#include <fstream>
#include <future>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "tests/server/upload/upload_fixture.hpp"
#include "tests/support/allocation_failure.hpp"
#include "tests/support/history_records.hpp"
#include "tests/support/platform_checks.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
using namespace bridge::testing;
using nlohmann::json;

// The label is cut off by position, std::stol skips the padding and stops before " kB". Where
// /proc/self/status does not exist the result is 0, so a difference of two readings is 0 as well
// and the growth check passes without measuring.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Switches off the memory growth check and the failing-allocation test, whose results would depend
// on the sanitizer's own allocator.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

class Load : public UploadFixture {
 protected:
  // A short heartbeat interval keeps the stream checks quick: the 3 s wait for one more heartbeat
  // spans about seven intervals.
  Load() : UploadFixture([](TestServiceOptions& options) { options.seams.heartbeat_interval = 400ms; }) {
    // The lookups of op-done in the mixed load find this finished operation in the bridge's own
    // table; op-unknown is deliberately not added.
    service.on_loop([&] {
      service.bridge().uploads().add_operation(
          "op-done", {UploadStatus::completed, UPLOAD_T0, "42", "https://hub/42", std::nullopt});
    });
  }

  // `clients` threads send `total` requests between them; returns the answers that were not 200.
  std::vector<std::string> mixed_requests(int clients, int total) {
    // All threads draw request numbers from this one counter, so each number below `total` is sent
    // once whichever thread is faster. Every thread also draws one number past the end before it
    // stops: 50 clients and 5,000 requests leave it at 5,050.
    std::atomic<int> next{0};
    std::mutex mutex;
    std::vector<std::string> bad;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        for (int i = next++; i < total; i = next++) {
          static const char* targets[] = {"/status", "/roblox/authorize", "/upload-status/op-done",
                                          "/upload-status/op-unknown"};
          // The targets take turns by request number, so a round of 5,000 sends 1,250 requests to
          // each.
          const char* target = targets[i % 4];
          // An exception that left the thread function would end the whole test program through
          // std::terminate, so a connection failure is recorded as a bad answer instead.
          try {
            const HttpAnswer a = http_request(service.port(), "GET", target);
            if (a.status != 200) {
              std::lock_guard lock(mutex);
              bad.push_back(std::string(target) + " " + std::to_string(a.status) + " " + a.body);
            }
          } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            bad.push_back(std::string(target) + " " + e.what());
          }
        }
      });
    }
    // The threads hold references to the locals above, so all of them must have ended before `bad`
    // is returned.
    for (auto& t : threads) t.join();
    return bad;
  }
};

TEST_F(Load, TenThousandMixedRequestsWithTwoHundredOpenStreams) {
  std::vector<std::unique_ptr<RawConnection>> streams;
  const std::string open = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\n\r\n";
  for (int i = 0; i < 200; ++i) streams.push_back(std::make_unique<RawConnection>(service.port(), open));
  // The load starts after every stream has delivered a heartbeat, which proves that all 200 are
  // open and being served at that point.
  for (auto& s : streams) s->read_until("event: heartbeat");

  service.clear_log();
  // Wine's sockets are far slower than the systems' own: there a tenth of the load
  // still checks that every request is answered.
  const int per_round = running_under_wine() ? 500 : 5000;
  // The first round lets buffers and pools reach their working size. Growth is then measured
  // across the second, equal round, so one-time allocations do not count as a leak.
  const auto first = mixed_requests(50, per_round);
  const long after_first = resident_kb();
  const auto second = mixed_requests(50, per_round);
  const long after_second = resident_kb();
  service.take_log();

  // The streamed text is evaluated only when the expectation fails, that is when the vector has an
  // element; front() on an empty vector would be undefined.
  EXPECT_TRUE(first.empty()) << first.size() << " failed, e.g. " << first.front();
  EXPECT_TRUE(second.empty()) << second.size() << " failed, e.g. " << second.front();
  if (!sanitized) {
    EXPECT_LT(after_second - after_first, 16 * 1024) << "KB grown by a second round of 5,000 requests";
  }
  RecordProperty("resident_kb_after_first_round", std::to_string(after_first));
  RecordProperty("resident_kb_after_second_round", std::to_string(after_second));

  // Every stream is still alive and keeps receiving heartbeats.
  for (auto& s : streams) {
    // Heartbeats have piled up in the buffer during the load, so finding one proves nothing about
    // now. The search therefore restarts one character past the newest one received, and a
    // heartbeat that arrives later has to match.
    const std::string& got = s->read_until("event: heartbeat");
    const auto last = got.rfind("event: heartbeat");
    s->read_until("event: heartbeat", last + 1, 3s);
  }
}

TEST_F(Load, RobloxUnreachableAtEveryCallKeepsTheServiceServing) {
  models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  // Roblox's host stops answering at all: a port where nothing listens.
  Settings gone = test_settings("https://127.0.0.1:1", roblox.ca_file());
  // The clock stands still at UPLOAD_T0 and the access token set below expires 30 s after it,
  // close enough that the poll and the import try to refresh it first.
  TestService cut_off({.settings = gone, .seams = {.clock = [] { return UPLOAD_T0; }}});
  cut_off.on_loop([&] {
    cut_off.bridge().account().tokens().set({"at-test", "rt", UPLOAD_T0 + 30, UserInfo{"2000001", "ann_1", "Ann"}});
    cut_off.bridge().account().pending_authorizations().add("known", "v", UPLOAD_T0);
  });
  cut_off.clear_log();
  // The rows run in order against one service. The upload-status and import rows need the stored
  // tokens, so the disconnect comes last.
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    unsigned status;
  } cases[] = {
      {"GET", "/roblox/callback?code=c&state=known", "", 500},                    // code exchange
      {"GET", "/upload-status/op-1", "", 500},                                    // refresh before the poll
      {"POST", "/import", json{{"modelUrl", model_url("/ok.glb")}}.dump(), 500},  // refresh before the import
      {"POST", "/disconnect", "", 200},                                           // revoke: logged, ignored
  };
  for (const auto& c : cases) {
    const HttpAnswer a =
        http_request(cut_off.port(), c.method, c.target, {{"Content-Type", "application/json"}}, c.body);
    EXPECT_EQ(a.status, c.status) << c.target << " " << a.body;
    EXPECT_EQ(http_request(cut_off.port(), "GET", "/status").status, 200);
  }
  const std::string log = cut_off.take_log();
  EXPECT_NE(log.find("[OAuth] Token revocation failed: "), std::string::npos);
  // The import failed before anything was uploaded, so it must not leave a history record.
  EXPECT_TRUE(testing::elements_of(cut_off.bridge().history().get_all()).empty());
}

TEST_F(Load, NonJsonAnswersWhereJsonIsDue) {
  // The status is 200 and just the body is wrong, so a check of the status alone would let this
  // answer through.
  roblox.server().on("GET", "/oauth/v1/userinfo", [](const RecordedRequest&) { return json_answer(200, "<html>"); });
  service.on_loop([&] { service.bridge().account().pending_authorizations().add("known", "v", UPLOAD_T0); });
  roblox.server().on("POST", "/oauth/v1/token", [](const RecordedRequest&) {
    return json_answer(200, R"({"access_token":"at-test","expires_in":900})");
  });
  service.clear_log();
  const HttpAnswer a = http_request(service.port(), "GET", "/roblox/callback?code=c&state=known");
  service.take_log();
  EXPECT_EQ(a.status, 500);
  // The store keeps the account it had.
  EXPECT_EQ(service.bridge().account().tokens().snapshot()->user_info->username, "ann_1");
}

TEST_F(Load, DownloadThatStallsMidBodyTimesOut) {
  models.on("GET", "/stall.glb", [](const RecordedRequest&) {
    FakeAnswer a = file_answer(std::string(100000, 'g'));
    // Part of the body has arrived and no more follows, so the download has to be ended by a time
    // limit, which the client sees as 408.
    a.fault = FakeAnswer::Fault::stall_mid_body;
    return a;
  });
  service.clear_log();
  const HttpAnswer a = import({{"modelUrl", model_url("/stall.glb")}});
  service.take_log();
  EXPECT_EQ(a.status, 408);
  EXPECT_EQ(a.body, R"({"detail":"Model download timed out"})");
}

TEST_F(Load, HistoryFileReplacedByAFolderWhileRunning) {
  models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  service.clear_log();
  ASSERT_EQ(import({{"modelUrl", model_url("/ok.glb")}}).status, 200);
  // The first record must be on disk before its file is swapped for a folder; a save still pending
  // could otherwise run into the swap.
  ASSERT_TRUE(service.bridge().history().flush());
  std::filesystem::remove(history_path);
  // The folder gets content so that it cannot simply be overwritten by a rename, and so that
  // finding `inside` under the new name proves this very folder was moved.
  std::filesystem::create_directories(history_path / "inside");
  const HttpAnswer a = import({{"modelUrl", model_url("/ok.glb")}});
  ASSERT_TRUE(service.bridge().history().flush());
  const std::string log = service.take_log();
  EXPECT_EQ(a.status, 200);
  // Moved aside like any history file that does not load, and the history saved again.
  EXPECT_NE(log.find("[History] upload-history.json could not be read; kept it as upload-history.json.unreadable"),
            std::string::npos)
      << log;
  EXPECT_TRUE(std::filesystem::is_directory(history_path.string() + ".unreadable/inside"));
  // Two records means the one from the first import was written again from memory, although its
  // file had been deleted.
  EXPECT_EQ(parse_history_records(read_whole_file(history_path).value_or(""))->size(), 2u);
  EXPECT_EQ(history().size(), 2u);
  EXPECT_EQ(http_request(service.port(), "GET", "/status").status, 200);
}

// Roblox reads the whole request and then drops the connection unanswered, while the
// client holds pooled connections from earlier calls. libcurl must not resend on its
// own: every request on the wire is one of the bridge's own attempts.
TEST_F(Load, DroppedRequestsAreNeverResentBehindTheBridgesBack) {
  models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  enum class Call { creation, refresh };
  // A creation gets at most two attempts: one drop is made good by the second, two drops give 502.
  // A refresh gets one attempt, so its second permitted drop is never reached and the count stays
  // at 1.
  struct Case {
    Call call;
    int drops;
    unsigned status;
    std::size_t sent;  // requests of that kind on the wire
  } cases[] = {
      {Call::creation, 0, 200, 1}, {Call::creation, 1, 200, 2}, {Call::creation, 2, 502, 2},
      {Call::refresh, 0, 200, 1},  {Call::refresh, 1, 500, 1},  {Call::refresh, 2, 500, 1},
  };
  for (const auto& c : cases) {
    const std::string name =
        std::string(c.call == Call::creation ? "creation" : "refresh") + " " + std::to_string(c.drops);
    roblox.reset_overrides();
    roblox.server().on("GET", "/assets/v1/operations/pool-*", [](const RecordedRequest&) {
      FakeAnswer a = json_answer(404, "{}");
      // The delay keeps the four lookups overlapping. A quick answer would free its connection for
      // the next lookup and leave fewer in the pool.
      a.delay = 100ms;
      return a;
    });
    // Four lookups at once leave four kept-alive connections in the pool.
    std::vector<std::future<HttpAnswer>> lookups;
    for (int i = 0; i < 4; ++i)
      lookups.push_back(std::async(std::launch::async, [&, i] { return poll("pool-" + std::to_string(i)); }));
    for (auto& l : lookups) ASSERT_EQ(l.get().status, 200) << name;

    const std::string target = c.call == Call::creation ? "/assets/v1/assets" : "/oauth/v1/token";
    // The handler stays registered until the next row resets it, longer than this loop body lives,
    // so it shares ownership of the counter and copies the row.
    auto seen = std::make_shared<std::atomic<int>>(0);
    if (c.drops > 0) {
      roblox.server().on("POST", target, [seen, c](const RecordedRequest&) {
        FakeAnswer a = json_answer(200, R"({"path":"operations/op-dropped","done":false})");
        // The first `drops` requests are dropped: with 1, the first request counts 1 <= 1 and is
        // dropped, the second counts 2 and is answered.
        if (++*seen <= c.drops) a.fault = FakeAnswer::Fault::drop_after_request;
        return a;
      });
    }
    // Clears what earlier rows and the lookups sent, so the count compared with `sent` covers this
    // call alone.
    roblox.server().clear_requests();
    service.clear_log();
    const std::size_t records_before = history().size();
    HttpAnswer answer;
    if (c.call == Call::creation) {
      answer = import({{"modelUrl", model_url("/ok.glb")}});
    } else {
      // The fake host must know this token, or the row without drops would fail too. The expiry 30
      // s ahead makes the following poll refresh first.
      roblox.issue_refresh_token("rt-drop");
      service.on_loop([&] {
        service.bridge().account().tokens().set(
            {"at-test", "rt-drop", UPLOAD_T0 + 30, UserInfo{"2000001", "ann_1", "Ann"}});
      });
      answer = poll("op-after-refresh");
    }
    const std::string log = service.take_log();
    EXPECT_EQ(answer.status, c.status) << name << ": " << answer.body;
    EXPECT_EQ(roblox_requests_to(target), c.sent) << name << "\n" << log;
    if (c.call == Call::creation && c.drops > 0) {
      EXPECT_NE(log.find("[Upload] Roblox upload network error ("), std::string::npos) << name << "\n" << log;
    }
    if (c.call == Call::creation && c.drops == 2) {
      EXPECT_EQ(json::parse(answer.body).value("detail", "").rfind("Connection to Roblox lost during upload (", 0), 0u)
          << name;
      EXPECT_EQ(history().size(), records_before) << name;
    }
    // Puts back a token valid for an hour, so the pool lookups of the next row do not start with a
    // refresh of their own.
    service.on_loop([&] {
      service.bridge().account().tokens().set(
          {"at-test", "rt-test", UPLOAD_T0 + 3600, UserInfo{"2000001", "ann_1", "Ann"}});
    });
  }
}

// A failed allocation inside a transfer fails that one import; the service answers on.
TEST_F(Load, AllocationFailureInsideATransferFailsOnlyThatImport) {
  if (sanitized) GTEST_SKIP() << "the sanitizers own the allocator";
  // Owned by the handler: a transfer abandoned at its time-out may still be answered
  // after this body has ended.
  const auto model = std::make_shared<const std::string>(2 << 20, 'm');
  models.on("GET", "/big.glb", [model](const RecordedRequest&) { return file_answer(*model); });
  service.on_loop([] { fail_allocations_from(1 << 20); });
  service.clear_log();
  const HttpAnswer failed = import({{"modelUrl", model_url("/big.glb")}});
  EXPECT_EQ(failed.status, 500) << failed.body;
  // Asked while large allocations still fail, to show that other requests are not affected.
  EXPECT_EQ(http_request(service.port(), "GET", "/status").status, 200);
  service.on_loop([] { fail_allocations_from(0); });
  const HttpAnswer retried = import({{"modelUrl", model_url("/big.glb")}});
  EXPECT_EQ(retried.status, 200) << retried.body;
  const std::string log = service.take_log();
  EXPECT_NE(log.find("std::bad_alloc"), std::string::npos) << log;
  // One asset for two imports: the failed one never reached creation.
  EXPECT_EQ(roblox.created().size(), 1u) << log;
}

TEST_F(Load, RequestBodyNestedTooDeeplyIsInvalidJson) {
  // The object itself is one level, so depth 60 means 59 arrays inside it. That body still parses
  // and is refused because modelUrl is not a string; at 65 the parser refuses it. The status is
  // 422 each time, so the error type tells the cases apart.
  struct Case {
    std::size_t depth;
    unsigned status;
    const char* type;
  } cases[] = {{100'000, 422, "json_invalid"}, {65, 422, "json_invalid"}, {60, 422, "string_type"}};
  for (const auto& c : cases) {
    const std::string body = R"({"modelUrl":)" + std::string(c.depth - 1, '[') + std::string(c.depth - 1, ']') + "}";
    const HttpAnswer a = http_request(service.port(), "POST", "/import", {{"Content-Type", "application/json"}}, body);
    EXPECT_EQ(a.status, c.status) << c.depth;
    EXPECT_EQ(json::parse(a.body)["detail"][0]["type"], c.type) << c.depth;
  }
  EXPECT_EQ(http_request(service.port(), "GET", "/status").status, 200);
}

#if !defined(_WIN32)  // Windows has no descriptor limit to lower: sockets are handles
// Descriptors of this process used up while a client waits: the listener rests
// instead of retrying at once, says so once, and serves the client when it can again.
TEST(DescriptorExhaustion, AcceptRestsAndLogsOncePerEpisode) {
  // The service and the client socket must get their descriptors before the rest are used up.
  TestService service;
#if defined(SOCK_CLOEXEC)
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);  // macOS has no SOCK_CLOEXEC
#endif
  ASSERT_GE(client, 0);
  // If the service never answers, the read below gives up after 5 s instead of hanging the test.
  const timeval read_limit{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Just the soft limit is lowered, so it can be raised again without privileges, and 4,096 at
  // most keeps the filling loop short.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(service.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  service.clear_log();
  // The kernel completes the connection from the listen queue, so connect succeeds although the
  // service cannot accept it yet.
  const int connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  std::this_thread::sleep_for(600ms);  // several rests' worth
  const std::string log = service.take_log();

  // Descriptors and limit are restored before the first assertion that could leave the test, so a
  // failure here does not starve the tests that follow.
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(connected, 0);
  // Comparing the whole log, not searching it, is what proves the message appeared once across
  // several rests.
  EXPECT_EQ(log, "Accept failed: Too many open files\n");

  // With "Connection: close" the service ends the connection after its answer, which is what ends
  // the read loop below.
  const std::string request =
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[1024];
  for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(client);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
}
#endif

}  // namespace
}  // namespace bridge
