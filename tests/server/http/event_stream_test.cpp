/*
 * Checks the bytes that GET /events sends and the effect of POST /focus on the window. A fixture
 * starts a TestService, and the tests open raw connections to it, read until an expected chunk has
 * arrived and compare the framing exactly. What the bridge holds is read or changed on its loop
 * through on_loop, while the clients stay on the test's thread. The focus tests attach a window
 * that queues its tasks, so they decide when the window thread runs.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "server/http/event_stream.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/test_service.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
using namespace bridge::testing;

// The chunk sizes are hex counts of the bytes up to the CRLF that closes the chunk: 17 for the
// event line and 10 for the data line with its blank line make 27, or 1b. For the shutdown chunk
// 16 + 22 = 38, or 26. A changed text needs a new size.
const std::string heartbeat_chunk = "1b\r\nevent: heartbeat\ndata: ok\n\n\r\n";
const std::string shutdown_chunk = "26\r\nevent: shutdown\ndata: bridge_closing\n\n\r\n";

class Events : public ::testing::Test {
 protected:
  explicit Events(std::chrono::milliseconds heartbeat = 300ms)
      : service({.seams = {.heartbeat_interval = heartbeat}}) {}

  // Each extra header must bring its own CRLF, as the blank line that ends the request follows
  // directly.
  std::unique_ptr<RawConnection> open_stream(const std::string& extra_headers = "") {
    return std::make_unique<RawConnection>(
        service.port(),
        "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\n" + extra_headers + "\r\n");
  }

  // The lambda writes to a local by reference, so this relies on on_loop returning only after the
  // lambda has run.
  int open_streams() {
    int n = 0;
    service.on_loop([&] { n = service.bridge().open_streams().count(); });
    return n;
  }

  // Returns once the stop has been launched, not when it is done: the coroutine is detached and
  // goes on in the loop.
  void stop_in_order() {
    service.on_loop(
        [&] { boost::asio::co_spawn(service.frame().loop(), service.bridge().stopping(), boost::asio::detached); });
  }

  TestService service;
};

TEST_F(Events, FirstHeartbeatComesAtOnceWithItsHeaders) {
  auto stream = open_stream("Origin: http://localhost:3000\r\n");
  const std::string& got = stream->read_until(heartbeat_chunk, 0, 1s);
  const std::string head = got.substr(0, got.find("\r\n\r\n") + 4);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  for (const char* line : {"Content-Type: text/event-stream\r\n", "Cache-Control: no-cache\r\n",
                           "Connection: keep-alive\r\n", "X-Accel-Buffering: no\r\n", "Transfer-Encoding: chunked\r\n",
                           "Access-Control-Allow-Origin: http://localhost:3000\r\n"})
    EXPECT_NE(head.find(line), std::string::npos) << line;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);
  // Equality, not a search: nothing may precede the first heartbeat.
  EXPECT_EQ(got.substr(head.size()), heartbeat_chunk);
}

TEST_F(Events, HeartbeatsRepeatAfterTheInterval) {
  auto stream = open_stream();
  const auto first = stream->read_until(heartbeat_chunk).find(heartbeat_chunk);
  const auto started = std::chrono::steady_clock::now();
  // Searching from first + 1 keeps the first heartbeat from matching again.
  stream->read_until(heartbeat_chunk, first + 1, 2s);
  // The clock starts after the first heartbeat was received, so the measured gap can be a little
  // under 300 ms; 50 ms is the allowance.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
}

TEST_F(Events, ClientThatLeavesEndsItsStreamAtOnceAndSilently) {
  service.clear_log();
  {
    auto stream = open_stream();
    stream->read_until(heartbeat_chunk);
    EXPECT_EQ(open_streams(), 1);
    stream->close();
  }
  // Gone well before the next heartbeat would have been due.
  for (int i = 0; i < 100 && open_streams() != 0; ++i) std::this_thread::sleep_for(2ms);
  // The polling above sleeps for about 100 x 2 ms = 200 ms, less than the 300 ms interval.
  EXPECT_EQ(open_streams(), 0);
  auto again = open_stream();
  again->read_until(heartbeat_chunk);
  EXPECT_EQ(service.take_log(), "");
}

// No second heartbeat comes before the stop.
class EventsWithOneHeartbeat : public Events {
 protected:
  EventsWithOneHeartbeat() : Events(60s) {}
};

TEST_F(EventsWithOneHeartbeat, OrderlyStopSendsTheShutdownFrameToEveryStream) {
  auto one = open_stream();
  auto two = open_stream();
  one->read_until(heartbeat_chunk);
  two->read_until(heartbeat_chunk);
  stop_in_order();
  for (auto* stream : {one.get(), two.get()}) {
    // Within the stop hook's 0.5 s, then the stream ends.
    const std::string& got = stream->read_until(shutdown_chunk + "0\r\n\r\n", 0, 450ms);
    // The body is compared whole: one heartbeat, the shutdown event and the zero-size chunk that
    // ends a chunked body.
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), heartbeat_chunk + shutdown_chunk + "0\r\n\r\n");
    EXPECT_TRUE(stream->closed_within(1s));
  }
}

TEST_F(Events, StreamOpenedAfterTheSignalGetsOnlyTheShutdownFrame) {
  stop_in_order();
  // An empty task gives the stop just spawned its turn on the loop before the stream connects.
  service.on_loop([] {});
  auto stream = open_stream();
  const std::string& got = stream->read_until("0\r\n\r\n", 0, 1s);
  const std::string body = got.substr(got.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, shutdown_chunk + "0\r\n\r\n");
}

// A window thread that runs its posted tasks only when told to.
struct RecordingWindow : WindowPort {
  // Guards queued, which the service fills while the test reads it from its own thread.
  std::mutex mutex;
  std::vector<std::function<void()>> queued;
  std::atomic<int> raised{0};

  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    queued.push_back(std::move(task));
  }
  void post_upload_event() override {}
  void post_bring_to_front() override { ++raised; }

  std::size_t waiting() {
    std::lock_guard lock(mutex);
    return queued.size();
  }
  void run_posted() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex);
      // The tasks are taken out under the lock but run without it, as a task that posts again
      // would otherwise block on the same mutex.
      tasks.swap(queued);
    }
    for (auto& task : tasks) task();
  }
};

TEST_F(Events, FocusAnswersWithOrWithoutAWindow) {
  EXPECT_EQ(http_request(service.port(), "POST", "/focus").body, R"({"success":true})");
  RecordingWindow window;
  service.frame().window().attach(&window);
  const HttpAnswer a = http_request(service.port(), "POST", "/focus", {{"Content-Type", "text/plain"}}, "ignored");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"success":true})");
  window.run_posted();
  EXPECT_EQ(window.raised, 1);
  // The window is a local and the service outlives the test body, so it must be detached before it
  // is destroyed.
  service.frame().window().detach();
}

TEST_F(Events, FocusFloodLeavesTheWindowOneTask) {
  RecordingWindow window;
  service.frame().window().attach(&window);
  // A busy window thread: nothing it was sent runs while the requests come in.
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < 500; ++i) EXPECT_EQ(http_request(service.port(), "POST", "/focus").status, 200);
    });
  for (auto& client : clients) client.join();
  // 4 clients x 500 requests were all answered with 200, yet a single task waits.
  EXPECT_EQ(window.waiting(), 1u);
  window.run_posted();
  EXPECT_EQ(window.raised, 1);
  // Once the window has run it, the next request posts again.
  http_request(service.port(), "POST", "/focus");
  EXPECT_EQ(window.waiting(), 1u);
  service.frame().window().detach();
}

}  // namespace
}  // namespace bridge
