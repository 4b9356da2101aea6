// The watch for a caller leaving while its import downloads: whatever the caller sends
// first (a stray line end, a whole pipelined request), a close, a reset or a half-close
// still stops the import before anything reaches Roblox; a caller who pipelines and
// stays gets its asset and both answers in order. And a connection that pipelines
// without reading its answers is held back by TCP, not by the bridge's memory.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "tests/server/upload/upload_fixture.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
using namespace bridge::testing;
using nlohmann::json;

// Waits (generously) until `done` holds; false when it never did.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class CallerWatchTest : public UploadFixture {
 protected:
  CallerWatchTest() {
    // 40 s in all, far longer than any case waits: a stop cuts it short.
    models.on("GET", "/trickle.glb", [](const RecordedRequest&) {
      FakeAnswer a = file_answer(std::string(64 * 1024, 't'));
      a.fault = FakeAnswer::Fault::trickle;
      a.pieces = 400;
      a.gap = 100ms;
      return a;
    });
    models.on("GET", "/quick.glb", [](const RecordedRequest&) { return file_answer("glTF quick"); });
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n"; }

  std::string import_request(const std::string& path) const {
    const std::string body = json{{"modelUrl", models.origin() + path}, {"displayName", "Leaver"}}.dump();
    return "POST /import HTTP/1.1\r\n" + host() +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  std::size_t model_requests() {
    std::size_t n = 0;
    for (const auto& r : models.requests()) n += r.target == "/trickle.glb";
    return n;
  }

  // The log so far, kept across reads.
  const std::string& log() {
    log_ += service.take_log();
    return log_;
  }
  bool logged(const std::string& piece) { return log().find(piece) != std::string::npos; }

  std::string log_;
};

TEST_F(CallerWatchTest, ACallerWhoSendsMoreAndThenLeavesGetsNothingCreated) {
  const std::string stopped = "[Upload] Stopped: the caller disconnected before the upload\n";
  const std::string status_request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* name;
    std::string more;  // sent after the import request, while its model downloads
    std::function<void(RawConnection&)> leave;
  } cases[] = {
      {"a line end, then close", "\r\n", [](RawConnection& c) { c.close(); }},
      {"a whole pipelined request, then close", status_request, [](RawConnection& c) { c.close(); }},
      {"a whole pipelined request, then reset", status_request, [](RawConnection& c) { c.reset(); }},
      {"a head and part of a body, then reset",
       "POST /focus HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n{\"a\"",
       [](RawConnection& c) { c.reset(); }},
      {"half of a header, then close", "GET /status HTTP/1.1\r\nX-", [](RawConnection& c) { c.close(); }},
      // The way nginx takes it: a caller who ends its input has left.
      {"a half-close", "", [](RawConnection& c) { c.half_close(); }},
      {"a whole pipelined request, then a half-close", status_request, [](RawConnection& c) { c.half_close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    models.clear_requests();
    roblox.server().clear_requests();
    log_.clear();
    service.clear_log();
    const std::size_t records_before = history().size();
    {
      RawConnection caller(service.port(), import_request("/trickle.glb"));
      ASSERT_TRUE(eventually([&] { return model_requests() > 0; }));
      if (!c.more.empty()) caller.send(c.more);
      std::this_thread::sleep_for(50ms);  // the bytes arrive before the caller leaves
      c.leave(caller);
      ASSERT_TRUE(eventually([&] { return logged(stopped); })) << log();
    }
    EXPECT_FALSE(logged("[Upload] Model downloaded")) << log();
    EXPECT_EQ(roblox_requests_to("/assets/v1/assets"), 0u);
    EXPECT_EQ(history().size(), records_before);
  }
}

TEST_F(CallerWatchTest, ACallerWhoPipelinesAndStaysGetsItsAssetAndBothAnswersInOrder) {
  RawConnection caller(service.port(), import_request("/quick.glb"));
  caller.send("GET /status HTTP/1.1\r\n" + host() + "\r\n");
  const std::string& received = caller.read_until("\"status\":\"ok\"");
  const auto imported = received.find("\"operationId\"");
  EXPECT_NE(imported, std::string::npos) << received;
  EXPECT_LT(imported, received.find("\"status\":\"ok\"")) << received;
  EXPECT_EQ(roblox_requests_to("/assets/v1/assets"), 1u);
}

// AddressSanitizer keeps freed memory in quarantine, so the resident memory grows with
// every request served, held back or not.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool FREED_MEMORY_IS_KEPT = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool FREED_MEMORY_IS_KEPT = true;
#else
constexpr bool FREED_MEMORY_IS_KEPT = false;
#endif
#else
constexpr bool FREED_MEMORY_IS_KEPT = false;
#endif

// The resident memory of this process, in KiB; nothing where /proc does not tell it.
std::optional<long> resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return std::nullopt;
}

TEST(Pipelining, AConnectionThatNeverReadsIsHeldBackByTcpNotByMemory) {
  if (!resident_kib()) GTEST_SKIP() << "no /proc/self/status to read the memory from";
  TestService service;
  namespace asio = boost::asio;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  // A route whose caller is watched, answered at once (no account: 401), over and over.
  const std::string one = "GET /upload-status/op-1 HTTP/1.1\r\n" + host + "\r\n";
  std::string burst;
  while (burst.size() < 64 * 1024) burst += one;
  const long before = *resident_kib();

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), service.port()});
  socket.non_blocking(true);
  // As much as the connection takes within a second, with no answer read.
  std::size_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < end && sent < (std::size_t{512} << 20)) {
    boost::system::error_code ec;
    const std::size_t n =
        socket.write_some(asio::buffer(burst.data() + sent % burst.size(), burst.size() - sent % burst.size()), ec);
    sent += n;
    if (ec == asio::error::would_block)
      std::this_thread::sleep_for(1ms);
    else if (ec)
      break;
  }
  std::this_thread::sleep_for(200ms);  // let the service take what it will
  const long grown_kib = *resident_kib() - before;
  // Kernel buffers hold a few MB of it; the bridge holds at most a request's worth.
  if (!FREED_MEMORY_IS_KEPT) {
    EXPECT_LT(grown_kib, 16 * 1024) << "sent " << sent / 1024 << " KiB";
  }
  EXPECT_LT(sent, std::size_t{64} << 20) << "nothing held the client back";
  socket.close();
  // Everyone else is served as before.
  EXPECT_EQ(http_request(service.port(), "GET", "/status").status, 200u);
}

}  // namespace
}  // namespace bridge
