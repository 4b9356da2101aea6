/*
 * Checks what the service does around its handlers: routing, input validation, Host and Origin
 * refusals, CORS, size and time limits, and keep-alive. The fixture gives each test its own
 * TestService with small limits and a few probe routes, reached through http_request, or through
 * send_raw where the connection itself matters. Tests that provoke a failure often end with a
 * plain /status request to show that the service still answers. The last test drives a
 * BridgeService by hand, from started() through stopping() to the end of its loop.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "bridge_version.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/test_service.hpp"

namespace bridge {
namespace {
using namespace bridge::testing;
using nlohmann::json;

// Routes that only these tests add, to reach the frame's failure paths.
void add_probe_routes(App& app) {
  app.add_route("GET", "/test/boom", [](const Request&) -> boost::asio::awaitable<Response> {
    throw std::runtime_error("exploded on purpose");
    // Never reached, but co_return is what makes this lambda a coroutine; without it the exception
    // would come from the call itself, not from awaiting the result.
    co_return Response{};
  });
  app.add_route("GET", "/test/query", [](const Request& r) -> boost::asio::awaitable<Response> {
    // The values come back in the order of the names asked for, so values[0] is code.
    auto values = required_queries(r, {"code", "state"});
    co_return json_response({{"code", values[0]}, {"state", values[1]}});
  });
  app.add_route("POST", "/test/json", [](const Request& r) -> boost::asio::awaitable<Response> {
    co_return json_response({{"got", json_object_body(r)}});
  });
  app.add_route("GET", "/test/item/{id}", [](const Request& r) -> boost::asio::awaitable<Response> {
    co_return json_response({{"id", r.path_params.at("id")}});
  });
}

class ServiceFrame : public ::testing::Test {
 protected:
  // The limits are given by position, so they depend on the member order of ServerLimits. They are
  // small enough for a 65 KiB body to be too large and for an unfinished header to be dropped
  // within 3 s.
  ServiceFrame()
      : service({.limits = ServerLimits{std::chrono::milliseconds(400), 16 * 1024, 64 * 1024},
                 .extra_routes = add_probe_routes}) {}
  TestService service;
  unsigned short port() { return service.port(); }
};

TEST_F(ServiceFrame, StatusBeforeAnyAccountIsConnected) {
  const HttpAnswer a = http_request(port(), "GET", "/status");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "application/json");
  // Compared as text, which also fixes the order of the keys and the null that stands for no user.
  EXPECT_EQ(a.body, R"({"status":"ok","service":"ondrix-roblox-bridge","version":")" + std::string(BRIDGE_VERSION) +
                        R"(","connected":false,"user_info":null})");
}

TEST_F(ServiceFrame, StatusWithAnExpiredTokenIsConnectedAndRefreshesNothing) {
  FakeServer roblox;
  TestService connected({.settings = test_settings(roblox.origin(), roblox.ca_file())});
  // An expiry of 1.0 is long past, yet the account must still be reported as connected.
  connected.bridge().account().tokens().set({"expired-token", "refresh", 1.0, UserInfo{"42", "ann_1", "Ann"}});
  const HttpAnswer a = http_request(connected.port(), "GET", "/status");
  EXPECT_EQ(a.body, R"({"status":"ok","service":"ondrix-roblox-bridge","version":")" + std::string(BRIDGE_VERSION) +
                        R"(","connected":true,)"
                        R"("user_info":{"userId":"42","username":"ann_1","displayName":"Ann"}})");
  // The settings point at this fake Roblox, so an attempt to refresh the token would show up here.
  EXPECT_TRUE(roblox.requests().empty());
}

TEST_F(ServiceFrame, UnknownPathAndWrongMethodAreRefusedAsJson) {
  const HttpAnswer missing = http_request(port(), "GET", "/nothing-here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"detail":"Not Found"})");

  const HttpAnswer wrong = http_request(port(), "POST", "/status");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.body, R"({"detail":"Method Not Allowed"})");
  // Allow names GET alone, though HEAD is answered by the same route, as the next request shows.
  EXPECT_EQ(wrong.header("Allow"), "GET");

  const HttpAnswer head = http_request(port(), "HEAD", "/status");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST_F(ServiceFrame, ValidationNamesEveryMissingInput) {
  const HttpAnswer none = http_request(port(), "GET", "/test/query");
  EXPECT_EQ(none.status, 422);
  const json detail = json::parse(none.body)["detail"];
  // ASSERT, because the lines below index both entries.
  ASSERT_EQ(detail.size(), 2u);
  EXPECT_EQ(detail[0]["loc"], json::array({"query", "code"}));
  EXPECT_EQ(detail[0]["type"], "missing");
  EXPECT_EQ(detail[1]["loc"], json::array({"query", "state"}));

  const HttpAnswer ok = http_request(port(), "GET", "/test/query?code=a+b%2Fc&state=s");
  EXPECT_EQ(ok.status, 200);
  // In a query, + stands for a space and %2F for a slash, so a+b%2Fc is read as "a b/c".
  EXPECT_EQ(json::parse(ok.body)["code"], "a b/c");
}

// An escape is decoded inside the segment, but {id} takes neither a second segment nor an empty
// one; both give 404.
TEST_F(ServiceFrame, PathParameterIsOneDecodedSegment) {
  EXPECT_EQ(json::parse(http_request(port(), "GET", "/test/item/op%20one").body)["id"], "op one");
  EXPECT_EQ(http_request(port(), "GET", "/test/item/a/b").status, 404);
  EXPECT_EQ(http_request(port(), "GET", "/test/item/").status, 404);
}

// The content type is judged on its own: valid JSON sent as text/plain is refused, while a charset
// parameter does no harm. A body that parses but is no object, such as [1,2], gets its own error
// type.
TEST_F(ServiceFrame, JsonBodiesNeedJsonContentType) {
  struct Case {
    const char* content_type;
    const char* body;
    unsigned status;
    const char* type;
  } cases[] = {
      {"application/json", R"({"a":1})", 200, ""},
      {"application/json; charset=utf-8", R"({"a":1})", 200, ""},
      {"text/plain", R"({"a":1})", 422, "content_type"},
      {"application/x-www-form-urlencoded", "a=1", 422, "content_type"},
      {"multipart/form-data; boundary=x", "--x--", 422, "content_type"},
      {"application/json", "{not json", 422, "json_invalid"},
      {"application/json", "[1,2]", 422, "model_attributes_type"},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = http_request(port(), "POST", "/test/json", {{"Content-Type", c.content_type}}, c.body);
    EXPECT_EQ(a.status, c.status) << c.content_type << " " << c.body;
    if (c.status == 422) {
      EXPECT_EQ(json::parse(a.body)["detail"][0]["type"], c.type) << c.content_type;
    }
  }
}

TEST_F(ServiceFrame, HandlerFailureIs500AndTheServiceKeepsServing) {
  service.clear_log();
  const HttpAnswer boom = http_request(port(), "GET", "/test/boom");
  // Taken right after the failing request, so that the log holds nothing of the later one.
  const std::string log = service.take_log();
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(boom.body, R"({"detail":"Internal Server Error"})");
  EXPECT_NE(log.find("exploded on purpose"), std::string::npos);
  // The exception's text belongs in the log alone; the client gets the general message.
  EXPECT_EQ(boom.body.find("exploded"), std::string::npos);
  EXPECT_EQ(http_request(port(), "GET", "/status").status, 200);
}

TEST_F(ServiceFrame, CorsAnswersAndPreflights) {
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"http://localhost:3000", true},           {"http://localhost:3700", true},
      {"http://localhost:3001", false},          {"http://localhost:4000", false},
      {"https://pr-12.preview.ondrix.ai", true}, {"https://pr-12.preview.ondrix.ai.evil.example", false},
  };
  for (const auto& c : cases) {
    const HttpAnswer simple = http_request(port(), "GET", "/status", {{"Origin", c.origin}});
    // A foreign origin is still served on this route; what it lacks is the header that would let
    // its page read the answer. Only the preflight below turns the difference into a status, 200
    // or 400.
    EXPECT_EQ(simple.status, 200) << c.origin;
    EXPECT_EQ(simple.header("Vary"), "Origin");
    EXPECT_EQ(simple.header("Access-Control-Allow-Origin").has_value(), c.allowed) << c.origin;
    if (c.allowed) {
      // The origin is echoed, not answered with *, which browsers do not accept together with
      // credentials.
      EXPECT_EQ(simple.header("Access-Control-Allow-Origin"), c.origin);
      EXPECT_EQ(simple.header("Access-Control-Allow-Credentials"), "true");
    }

    const HttpAnswer preflight = http_request(port(), "OPTIONS", "/import",
                                              {{"Origin", c.origin},
                                               {"Access-Control-Request-Method", "POST"},
                                               {"Access-Control-Request-Headers", "content-type"}});
    EXPECT_EQ(preflight.status, c.allowed ? 200u : 400u) << c.origin;
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin").has_value(), c.allowed) << c.origin;
    if (c.allowed) {
      EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "content-type");
    }
  }
}

// The Host must be a local name with the right port, in any letter case: localhost:1 is refused
// and LocalHost with the real port is served. The row with an allowed origin and text/plain gets
// past these checks and fails at the body with 422.
TEST_F(ServiceFrame, SecurityRefusalsChangeNothing) {
  struct Case {
    const char* method;
    const char* target;
    Headers headers;
    const char* body;
    unsigned status;
  } cases[] = {
      {"GET", "/status", {{"Host", "localhost.evil.example:5330"}}, "", 403},
      {"GET", "/status", {{"Host", "evil.example"}}, "", 403},
      {"GET", "/status", {{"Host", "0.0.0.0:" + std::to_string(port())}}, "", 403},
      {"GET", "/status", {{"Host", "localhost:1"}}, "", 403},
      {"GET", "/status", {{"Host", "LocalHost:" + std::to_string(port())}}, "", 200},
      {"POST", "/test/json", {{"Origin", "https://evil.example"}, {"Content-Type", "application/json"}}, "{}", 403},
      {"POST", "/test/json", {{"Origin", "null"}, {"Content-Type", "application/json"}}, "{}", 403},
      {"POST", "/test/json", {{"Origin", "http://localhost:3000"}, {"Content-Type", "text/plain"}}, "{}", 422},
      {"POST", "/test/json", {{"Origin", "http://localhost:3000"}, {"Content-Type", "application/json"}}, "{}", 200},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = http_request(port(), c.method, c.target, c.headers, c.body);
    // The message reads the first header, so every row of the table needs at least one.
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.headers.front().first << ": " << c.headers.front().second;
    if (c.status == 403) {
      // A refusal's detail is a plain string, unlike the list that a 422 carries.
      EXPECT_TRUE(json::parse(a.body)["detail"].is_string());
    }
  }
}

TEST_F(ServiceFrame, OversizedBodyIs413) {
  // 65 KiB, one more than the fixture's limit of 64 KiB.
  const std::string big(65 * 1024, 'x');
  const HttpAnswer a = http_request(port(), "POST", "/test/json", {{"Content-Type", "application/json"}}, big);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body, R"({"detail":"Request body too large"})");
  EXPECT_EQ(http_request(port(), "GET", "/status").status, 200);
}

TEST_F(ServiceFrame, ClientThatNeverFinishesItsHeaderIsDropped) {
  const auto [received, closed] =
      send_raw(port(), "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n", std::chrono::seconds(3));
  EXPECT_TRUE(closed);
  // The connection is closed without an answer, not even an error status.
  EXPECT_EQ(received, "");
  EXPECT_EQ(http_request(port(), "GET", "/status").status, 200);
}

TEST_F(ServiceFrame, KeepsTheConnectionAliveBetweenRequests) {
  const std::string one = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n";
  // Both requests go out in one write, so the second is already there while the first is answered.
  // The wait of 200 ms stays below the fixture's 400 ms.
  const auto [received, closed] = send_raw(port(), one + one, std::chrono::milliseconds(200));
  EXPECT_FALSE(closed);
  size_t answers = 0;
  // Each search starts one past the last match, so every status line is counted once.
  for (size_t at = received.find("HTTP/1.1 200"); at != std::string::npos; at = received.find("HTTP/1.1 200", at + 1))
    ++answers;
  EXPECT_EQ(answers, 2u);
  // The length of the status body, which depends on the length of BRIDGE_VERSION.
  EXPECT_NE(received.find("Content-Length: 101"), std::string::npos);
}

TEST(ServiceLifecycle, ClientExistsOnlyBetweenTheHooks) {
  BridgeService service(test_settings(), scratch_history_path());
  // The inner catch checks the message and throws again, so that EXPECT_THROW can check the type
  // as well.
  EXPECT_THROW(
      {
        try {
          service.outbound().get();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "HTTP client not initialised");
          throw;
        }
      },
      std::runtime_error);
  service.started();
  EXPECT_NE(service.outbound().get(), nullptr);
  bool stopped = false;
  // Nothing has run the loop so far, so the stop makes no progress until run() below, which works
  // through it on this thread.
  boost::asio::co_spawn(service.frame().loop(), service.stopping(std::chrono::milliseconds(10)),
                        [&](std::exception_ptr) { stopped = true; });
  service.frame().loop().run();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(service.frame().shutdown().is_set());
  // After the stop the client is gone again, and asking for it throws as it did before started().
  EXPECT_THROW(service.outbound().get(), std::runtime_error);
}

}  // namespace
}  // namespace bridge
