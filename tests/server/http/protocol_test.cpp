// What goes over the wire for the awkward requests: HEAD, HTTP/1.0, missing Host,
// malformed framing, broken escapes, absolute-form targets, refusals before dispatch.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "bridge_version.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/test_service.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
using namespace bridge::testing;

// Echoes the two decoded values, so a test can see what became of each escape:
// code=a%ZZ&state=b%41 comes back as a%ZZ and bA.
void add_query_route(App& app) {
  app.add_route("GET", "/test/query", [](const Request& r) -> boost::asio::awaitable<Response> {
    auto values = required_queries(r, {"code", "state"});
    co_return json_response({{"code", values[0]}, {"state", values[1]}});
  });
}

class Protocol : public ::testing::Test {
 protected:
  Protocol() : service({.limits = limits(), .extra_routes = add_query_route}) {}

  // Static, because the constructor calls it while the service member is still to be built.
  static ServerLimits limits() {
    ServerLimits l;
    l.linger = 100ms;
    return l;
  }

  // Names the port the service really listens on, as a Host with another port is refused.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n"; }

  TestService service;
};

// Gives all that follows the first blank line, chunk framing and later answers included; without a
// blank line the result is empty.
std::string body_of(const std::string& received) {
  const auto end = received.find("\r\n\r\n");
  return end == std::string::npos ? "" : received.substr(end + 4);
}

// Sends each request of the table over a connection of its own and checks the status line, the
// body, a text that must not appear and whether the server closed. A refused request must end its
// connection where the framing is in doubt, since the bytes after it could otherwise be read as a
// new request.
TEST_F(Protocol, AnswersOnTheWire) {
  // A request hidden where a body would be: it must never be answered.
  const std::string smuggled = "GET /status HTTP/1.1\r\n" + host() + "\r\n";
  // Part of the /status answer and of no refusal, so finding it shows that the hidden request was
  // answered.
  const std::string served = "\"status\":\"ok\"";
  // The body is an empty chunked one followed by the hidden request. Where chunked is the last
  // coding, as in "gzip, chunked", the body's end is known and the rest is a proper second
  // request, so that row sets no absent text.
  auto framed = [&](const std::string& codings) {
    return "POST /focus HTTP/1.1\r\n" + host() + "Transfer-Encoding: " + codings + "\r\n\r\n" + "0\r\n\r\n" + smuggled;
  };
  const std::string bad_framing = R"({"detail":"Malformed request: Transfer-Encoding must end with chunked"})";
  const std::string status = R"({"status":"ok","service":"ondrix-roblox-bridge","version":")" +
                             std::string(BRIDGE_VERSION) + R"(","connected":false,"user_info":null})";
  struct Case {
    const char* name;
    // A std::string, as one request holds a NUL byte, which would cut a C string short.
    std::string request;
    std::string status_line;
    bool closes;
    std::string body;    // the whole body, or its start for a stream
    std::string absent;  // a text the answer must not hold
  } cases[] = {
      {"HEAD: the header only, and the connection stays", "HEAD /status HTTP/1.1\r\n" + host() + "\r\n",
       "HTTP/1.1 200 OK\r\n", false, "", "\r\n\r\n{"},
      {"HEAD of the stream: the header, then close", "HEAD /events HTTP/1.1\r\n" + host() + "\r\n",
       "HTTP/1.1 200 OK\r\n", true, "", "event:"},
      {"stream over HTTP/1.0: not chunked", "GET /events HTTP/1.0\r\n" + host() + "\r\n", "HTTP/1.0 200 OK\r\n", false,
       "event: heartbeat\ndata: ok\n\n", "Transfer-Encoding"},
      {"HTTP/1.0 without Host is served", "GET /status HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n", true, status, ""},
      {"HTTP/1.1 without Host: answered, then closed before the next request",
       "GET /status HTTP/1.1\r\n\r\n" + smuggled, "HTTP/1.1 400 Bad Request\r\n", true,
       R"({"detail":"Missing Host header"})", served},
      {"Transfer-Encoding ending in gzip", framed("chunked, gzip"), "HTTP/1.1 400 Bad Request\r\n", true, bad_framing,
       served},
      {"Transfer-Encoding gzip alone", framed("gzip"), "HTTP/1.1 400 Bad Request\r\n", true, bad_framing, served},
      {"Transfer-Encoding xchunked", framed("xchunked"), "HTTP/1.1 400 Bad Request\r\n", true, bad_framing, served},
      {"Transfer-Encoding identity", framed("identity"), "HTTP/1.1 400 Bad Request\r\n", true, bad_framing, served},
      {"chunked over HTTP/1.0", "POST /focus HTTP/1.0\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.0 400 Bad Request\r\n", true, bad_framing, served},
      {"chunked last after gzip is framed", framed("gzip, chunked"), "HTTP/1.1 200 OK\r\n", false,
       R"({"success":true})", ""},
      {"bad chunk size",
       "POST /focus HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n", true, R"({"detail":"Malformed request"})", ""},
      {"Content-Length with Transfer-Encoding",
       "POST /focus HTTP/1.1\r\n" + host() + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n", true, R"({"detail":"Malformed request"})", ""},
      {"two different Content-Lengths",
       "POST /focus HTTP/1.1\r\n" + host() + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x",
       "HTTP/1.1 400 Bad Request\r\n", true, R"({"detail":"Malformed request"})", ""},
      {"NUL in a header", "GET /status HTTP/1.1\r\n" + host() + "X-Note: a" + std::string(1, '\0') + "b\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n", true, R"({"detail":"Malformed request"})", ""},
      {"a broken escape stays literal and spoils nothing else",
       "GET /test/query?code=a%ZZ&state=b%41 HTTP/1.1\r\n" + host() + "\r\n", "HTTP/1.1 200 OK\r\n", false,
       R"({"code":"a%ZZ","state":"bA"})", ""},
      {"absolute-form target",
       "GET http://127.0.0.1:" + std::to_string(service.port()) + "/status HTTP/1.1\r\n" + host() + "\r\n",
       "HTTP/1.1 200 OK\r\n", false, status, ""},
      {"two Host headers", "GET /status HTTP/1.1\r\n" + host() + "host: evil.example\r\n\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request\r\n", true, R"({"detail":"Malformed request: more than one Host header"})", served},
      {"two Origin headers",
       "POST /focus HTTP/1.1\r\n" + host() +
           "Origin: http://localhost:3000\r\nOrigin: https://evil.example\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n", true, R"({"detail":"Malformed request: more than one Origin header"})",
       "Access-Control-Allow-Origin"},
      {"absolute-form target naming another host", "GET http://evil.example/status HTTP/1.1\r\n" + host() + "\r\n",
       "HTTP/1.1 403 Forbidden\r\n", false, "{\"detail\":\"Host not allowed", ""},
  };
  for (const auto& c : cases) {
    // Where a close is expected the probe waits up to 3 s for it; where the connection should
    // stay, 400 ms of silence is enough, which keeps the table quick.
    const auto [received, closed] = send_raw(service.port(), c.request, c.closes ? 3s : 400ms);
    EXPECT_EQ(received.substr(0, c.status_line.size()), c.status_line) << c.name << "\n" << received;
    EXPECT_EQ(closed, c.closes) << c.name;
    const std::string body = body_of(received);
    // Only the start is compared, so a stream may go on and a second answer may follow.
    EXPECT_EQ(body.substr(0, c.body.size()), c.body) << c.name;
    // Every body starts with an empty text, so an expected empty body needs this check of its own.
    if (c.body.empty()) {
      EXPECT_EQ(body, "") << c.name;
    }
    // Searching for an empty text finds it at 0, which would fail every row that forbids nothing.
    if (!c.absent.empty()) {
      EXPECT_EQ(received.find(c.absent), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(http_request(service.port(), "GET", "/status").status, 200);
}

TEST_F(Protocol, HeadAnswerGivesTheLengthOfTheBodyItLeavesOut) {
  const auto [received, closed] = send_raw(service.port(), "HEAD /status HTTP/1.1\r\n" + host() + "\r\n", 300ms);
  // The status body has 96 bytes around the version, so 101 stands for a version of five
  // characters. A BRIDGE_VERSION of another length changes this number, here and in the keep-alive
  // test of the service frame.
  EXPECT_NE(received.find("Content-Length: 101\r\n"), std::string::npos) << received;
}

// These answers are made before any handler runs, yet a page of the web app can only read why it
// was refused if they carry the CORS headers.
TEST_F(Protocol, RefusalsBeforeDispatchCarryCors) {
  const std::string big_header = "X-Pad: " + std::string(17 * 1024, 'p') + "\r\n";
  struct Case {
    const char* origin;
    bool allowed;
  } origins[] = {{"http://localhost:3000", true}, {"https://evil.example", false}};
  for (const auto& o : origins) {
    const std::string origin_line = std::string("Origin: ") + o.origin + "\r\n";
    // The first request announces a body and sends none, so the 413 must come from the header
    // alone. In the second the Origin stands before the oversized line, so it has been received by
    // the time the limit is passed.
    const std::pair<const char*, std::string> requests[] = {
        {"HTTP/1.1 413 ", "POST /import HTTP/1.1\r\n" + host() + origin_line + "Content-Length: 99999999\r\n\r\n"},
        {"HTTP/1.1 431 ", "GET /status HTTP/1.1\r\n" + host() + origin_line + big_header + "\r\n"},
    };
    for (const auto& [status_line, request] : requests) {
      const auto [received, closed] = send_raw(service.port(), request, 3s);
      EXPECT_EQ(received.rfind(status_line, 0), 0u) << o.origin << "\n" << received.substr(0, 200);
      EXPECT_TRUE(closed);
      // Expected for the refused origin too: the answer depends on Origin, and a cache must not
      // hand it to another one.
      EXPECT_NE(received.find("\r\nVary: Origin\r\n"), std::string::npos) << status_line << o.origin;
      const std::string allow_line = std::string("\r\nAccess-Control-Allow-Origin: ") + o.origin + "\r\n";
      EXPECT_EQ(received.find(allow_line) != std::string::npos, o.allowed) << status_line << o.origin;
    }
  }
}

// A handler that waits for `ms` (or until its caller leaves) and reports what it saw:
// 0 while it runs, 1 when the caller left, 2 when it stayed.
void add_linger_route(App& app, std::shared_ptr<std::atomic<int>> seen) {
  // The route sets watches_caller, and the handler then learns of a departure through r.caller.
  app.add_route("GET", "/test/linger",
                [seen](const Request& r) -> boost::asio::awaitable<Response> {
                  namespace asio = boost::asio;
                  asio::steady_timer wait(co_await asio::this_coro::executor);
                  wait.expires_after(std::chrono::milliseconds(std::stoi(r.query_param("ms").value_or("10000"))));
                  // Declared after the timer and so destroyed before it, as the callback holds a
                  // reference to the timer.
                  auto watch = r.caller->on_gone([&wait] { wait.cancel(); });
                  // as_tuple returns the cancellation as a value. Without it the await would throw
                  // when the caller leaves, and the result would never be stored.
                  auto [ec] = co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
                  (void)ec;
                  seen->store(r.caller->gone() ? 1 : 2);
                  co_return json_response({{"gone", r.caller->gone()}});
                },
                {.watches_caller = true});
}

TEST(CallerOfARequest, LeavingIsSeenWhileTheHandlerRunsAndAPipelinedRequestIsKept) {
  auto seen = std::make_shared<std::atomic<int>>(0);
  TestService service({.extra_routes = [seen](App& app) { add_linger_route(app, seen); }});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  // Polls for up to 2000 x 10 ms = 20 s, twice the handler's default wait, so a handler that was
  // not told still ends in time and shows up as 2 instead of 0.
  auto wait_for_seen = [&] {
    for (int i = 0; i < 2000 && seen->load() == 0; ++i) std::this_thread::sleep_for(10ms);
    return seen->load();
  };

  {  // The client closes while the handler waits: the handler is told at once.
    RawConnection leaver(service.port(), "GET /test/linger HTTP/1.1\r\n" + host + "\r\n");
    std::this_thread::sleep_for(50ms);  // let the handler start (it is told either way)
    leaver.close();
    EXPECT_EQ(wait_for_seen(), 1);
  }

  // The next request arrives while the first handler runs: the client is still there,
  // and both are answered in order on the one connection.
  seen->store(0);
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), service.port()});
  // The handler waits 300 ms and the second request follows after 100 ms, well inside that wait.
  asio::write(socket, asio::buffer("GET /test/linger?ms=300 HTTP/1.1\r\n" + host + "\r\n"));
  std::this_thread::sleep_for(100ms);
  // Connection: close makes the server end the connection after this answer, which is what lets
  // the read below finish.
  asio::write(socket, asio::buffer("GET /status HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"));
  std::string received;
  boost::system::error_code ec;
  // The end of the connection is reported as an error, so it goes into ec instead of being thrown.
  asio::read(socket, asio::dynamic_buffer(received), ec);  // until the server closes
  // Bytes that arrive during the wait must not be taken for a departure.
  EXPECT_EQ(seen->load(), 2);
  const auto first = received.find(R"({"gone":false})");
  const auto second = received.find(R"("status":"ok")");
  EXPECT_NE(first, std::string::npos) << received;
  EXPECT_NE(second, std::string::npos) << received;
  EXPECT_LT(first, second) << received;
}

}  // namespace
}  // namespace bridge
