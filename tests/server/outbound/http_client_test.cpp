#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "server/outbound/http_client.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/platform_checks.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
using namespace bridge::testing;
namespace asio = boost::asio;

struct Outcome {
  std::optional<HttpResponse> response;
  std::optional<TransportError> error;
};

// Sends the requests at once through one client and waits for all of them.
std::vector<Outcome> send_all(HttpClientOptions options, std::vector<HttpRequest> requests) {
  asio::io_context io;
  HttpClient client(io.get_executor(), options);
  std::vector<Outcome> outcomes(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          try {
            outcomes[i].response = co_await client.send(requests[i]);
          } catch (const TransportError& e) {
            outcomes[i].error = e;
          }
        },
        asio::detached);
  }
  io.run_for(20s);
  return outcomes;
}

Outcome send_one(HttpClientOptions options, HttpRequest request) {
  return send_all(options, {std::move(request)}).front();
}

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

class OutboundClient : public ::testing::Test {
 protected:
  OutboundClient() {
    options.ca_file = roblox.ca_file();
    options.read_timeout = 300ms;
    options.write_timeout = 300ms;
    options.pool_timeout = 300ms;
    options.min_speed_window = 1s;
    roblox.on("GET", "/ok", [](const RecordedRequest&) { return json_answer(200, R"({"fine":true})"); });
  }
  FakeServer roblox;
  HttpClientOptions options;
};

TEST_F(OutboundClient, TrustedCertificateIsAccepted) {
  const Outcome o = send_one(options, get(roblox.origin() + "/ok"));
  ASSERT_TRUE(o.response) << (o.error ? o.error->what() : "");
  EXPECT_EQ(o.response->status, 200);
  EXPECT_EQ(o.response->body, R"({"fine":true})");
}

TEST_F(OutboundClient, UntrustedCertificateIsRefused) {
  if (running_under_wine()) GTEST_SKIP() << "Wine's Schannel accepts a certificate that no trusted authority signed";
  HttpClientOptions untrusting = options;
  untrusting.ca_file.clear();
  const Outcome o = send_one(untrusting, get(roblox.origin() + "/ok"));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind(), "ConnectError");
  EXPECT_FALSE(o.error->is_timeout());
  EXPECT_TRUE(roblox.requests().empty());
}

TEST_F(OutboundClient, RedirectsAreFollowedToTheFinalAnswer) {
  FakeServer plain(FakeServer::Scheme::http);
  plain.on("GET", "/moved", [&](const RecordedRequest&) {
    FakeAnswer a = json_answer(302, "");
    a.headers = {{"Location", roblox.origin() + "/ok"}};
    return a;
  });
  const Outcome o = send_one(options, get(plain.origin() + "/moved"));
  ASSERT_TRUE(o.response);
  EXPECT_EQ(o.response->status, 200);
  EXPECT_EQ(o.response->body, R"({"fine":true})");
}

TEST_F(OutboundClient, OnlyHttpAndHttpsAreSpokenAlsoAfterARedirect) {
  roblox.on("GET", "/to-file", [](const RecordedRequest&) {
    FakeAnswer a = json_answer(302, "");
    a.headers = {{"Location", "file:///etc/passwd"}};
    return a;
  });
  for (const std::string& url :
       {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x"), roblox.origin() + "/to-file"}) {
    const Outcome o = send_one(options, get(url));
    ASSERT_TRUE(o.error) << url;
    EXPECT_EQ(o.error->kind(), "UnsupportedProtocol") << url;
    EXPECT_FALSE(o.error->is_timeout());
  }
}

TEST_F(OutboundClient, EndlessRedirectsStop) {
  roblox.on("GET", "/loop", [](const RecordedRequest&) {
    FakeAnswer a = json_answer(302, "");
    a.headers = {{"Location", "/loop"}};
    return a;
  });
  const Outcome o = send_one(options, get(roblox.origin() + "/loop"));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind(), "TooManyRedirects");
  EXPECT_LE(roblox.requests().size(), 21u);
}

TEST_F(OutboundClient, FailuresAreToldApartFromTimeOuts) {
  roblox.on("GET", "/slow", [](const RecordedRequest&) {
    FakeAnswer a = json_answer(200, "{}");
    a.delay = 2s;
    return a;
  });
  roblox.on("GET", "/stall", [](const RecordedRequest&) {
    FakeAnswer a = json_answer(200, std::string(1000, 'x'));
    a.fault = FakeAnswer::Fault::stall_mid_body;
    return a;
  });
  // Every piece within the read limit, but 200 bytes a second in all.
  roblox.on("GET", "/crawl", [](const RecordedRequest&) {
    FakeAnswer a = json_answer(200, std::string(600, 'c'));
    a.fault = FakeAnswer::Fault::trickle;
    a.pieces = 30;
    a.gap = 100ms;
    return a;
  });
  roblox.on("GET", "/reset", [](const RecordedRequest&) {
    FakeAnswer a;
    a.fault = FakeAnswer::Fault::reset_before_answer;
    return a;
  });
  struct Case {
    std::string url;
    std::string kind;
    bool timeout;
  } cases[] = {
      {roblox.origin() + "/slow", "ReadTimeout", true},      {roblox.origin() + "/stall", "ReadTimeout", true},
      {roblox.origin() + "/crawl", "ReadTimeout", true},     {roblox.origin() + "/reset", "", false},
      {"http://127.0.0.1:1/refused", "ConnectError", false}, {"http://no-such-host.invalid/", "ConnectError", false},
  };
  for (const auto& c : cases) {
    const Outcome o = send_one(options, get(c.url));
    ASSERT_TRUE(o.error) << c.url;
    if (!c.kind.empty()) {
      EXPECT_EQ(o.error->kind(), c.kind) << c.url;
    }
    EXPECT_EQ(o.error->is_timeout(), c.timeout) << c.url << " " << o.error->kind();
    EXPECT_EQ(o.error->kind().find(' '), std::string::npos);
  }
}

TEST_F(OutboundClient, SlowButMovingDownloadIsNotCutOff) {
  // Each piece arrives within the read limit (300 ms) although the whole takes 1 s.
  roblox.on("GET", "/trickle", [](const RecordedRequest&) {
    FakeAnswer a = json_answer(200, std::string(4000, 'p'));
    a.fault = FakeAnswer::Fault::trickle;
    a.pieces = 5;
    a.gap = 200ms;
    return a;
  });
  const Outcome o = send_one(options, get(roblox.origin() + "/trickle"));
  ASSERT_TRUE(o.response) << o.error->kind();
  EXPECT_EQ(o.response->body, std::string(4000, 'p'));
}

// A bounded answer is refused as soon as it passes its limit, declared or not, and its
// buffer never grows past the limit; a flood of header lines is refused too.
TEST_F(OutboundClient, AnswersAreBoundedBeforeTheyAreBuffered) {
  constexpr std::uint64_t limit = 64 * 1024;
  auto answer = [](std::size_t bytes, FakeAnswer::Fault fault) {
    FakeAnswer a = json_answer(200, std::string(bytes, 'b'));
    a.fault = fault;
    a.pieces = 16;
    return a;
  };
  using Fault = FakeAnswer::Fault;
  roblox.on("GET", "/declared-over", [answer](const RecordedRequest&) { return answer(limit + 1, Fault::none); });
  roblox.on("GET", "/chunked-over", [answer](const RecordedRequest&) { return answer(4 * limit, Fault::chunked); });
  roblox.on("GET", "/chunked-within", [answer](const RecordedRequest&) { return answer(limit, Fault::chunked); });
  roblox.on("GET", "/declared-within", [answer](const RecordedRequest&) { return answer(limit, Fault::none); });
  roblox.on("GET", "/many-headers", [](const RecordedRequest&) {
    FakeAnswer a = json_answer(200, "{}");
    for (int i = 0; i < 5000; ++i) a.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(100, 'h'));
    return a;
  });
  struct Case {
    const char* path;
    const char* failure;  // "" for an answer
  } cases[] = {
      {"/declared-over", "BodyTooLarge"}, {"/chunked-over", "BodyTooLarge"},        {"/chunked-within", ""},
      {"/declared-within", ""},           {"/many-headers", "RemoteProtocolError"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    HttpClient client(io.get_executor(), options);
    HttpRequest request = get(roblox.origin() + c.path);
    request.max_body = limit;
    std::string failure;
    std::optional<HttpResponse> response;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          try {
            response = co_await client.send(request);
          } catch (const BodyTooLarge&) {
            failure = "BodyTooLarge";
          } catch (const TransportError& e) {
            failure = e.kind();
          }
        },
        asio::detached);
    io.run_for(20s);
    EXPECT_EQ(failure, c.failure) << c.path;
    if (response) {
      EXPECT_EQ(response->body.size(), limit) << c.path;
      // No more than reserving the limit gives: libc++ rounds a reservation up a little.
      std::string reserved;
      reserved.reserve(limit);
      EXPECT_LE(response->body.capacity(), reserved.capacity()) << c.path;
    }
  }
}

TEST_F(OutboundClient, WaitForAFreeConnectionIsBounded) {
  roblox.on("GET", "/hold", [](const RecordedRequest&) {
    FakeAnswer a = json_answer(200, "{}");
    a.delay = 1s;
    return a;
  });
  HttpClientOptions one = options;
  one.max_connections = 1;
  one.read_timeout = 5s;
  const auto outcomes = send_all(one, {get(roblox.origin() + "/hold"), get(roblox.origin() + "/ok")});
  ASSERT_TRUE(outcomes[0].response);
  ASSERT_TRUE(outcomes[1].error);
  EXPECT_EQ(outcomes[1].error->kind(), "PoolTimeout");
  EXPECT_TRUE(outcomes[1].error->is_timeout());
}

TEST_F(OutboundClient, SendsHeadersFormBodiesAndMultipartIntact) {
  roblox.on("POST", "/echo", [](const RecordedRequest&) { return json_answer(201, "{}"); });
  HttpRequest form;
  form.method = "POST";
  form.url = roblox.origin() + "/echo";
  form.headers = {{"Authorization", "Basic abc"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  form.body = "grant_type=refresh_token&refresh_token=r";

  auto model = std::make_shared<const std::string>(std::string("glTF\0\x01\x02", 7) + std::string(300000, 'm'));
  HttpRequest multipart;
  multipart.method = "POST";
  multipart.url = roblox.origin() + "/echo";
  multipart.multipart = {{"request", std::nullopt, "application/json",
                          std::make_shared<const std::string>(R"({"a": 1})"), 0, std::nullopt},
                         {"fileContent", "model.glb", "model/gltf-binary", model, 2, model->size() - 4}};

  const auto outcomes = send_all(options, {form, multipart});
  ASSERT_TRUE(outcomes[0].response);
  ASSERT_TRUE(outcomes[1].response);
  EXPECT_EQ(outcomes[1].response->status, 201);
  const auto seen = roblox.requests();
  ASSERT_EQ(seen.size(), 2u);
  const auto& f = seen[0].target == "/echo" && seen[0].body.rfind("grant_type", 0) == 0 ? seen[0] : seen[1];
  const auto& m = &f == &seen[0] ? seen[1] : seen[0];
  EXPECT_EQ(f.body, "grant_type=refresh_token&refresh_token=r");
  EXPECT_EQ(f.header("Authorization"), "Basic abc");
  EXPECT_EQ(f.header("Expect"), "");
  EXPECT_NE(m.header("Content-Type").find("multipart/form-data; boundary="), std::string::npos);
  EXPECT_NE(m.body.find(
                "Content-Disposition: form-data; name=\"request\"\r\nContent-Type: application/json\r\n\r\n{\"a\": 1}"),
            std::string::npos);
  // The file part is the slice that was asked for, sent as it stands.
  EXPECT_NE(m.body.find("name=\"fileContent\"; filename=\"model.glb\"\r\nContent-Type: model/gltf-binary\r\n\r\n" +
                        model->substr(2, model->size() - 4) + "\r\n--"),
            std::string::npos);
}

TEST_F(OutboundClient, ClosedClientFailsPendingAndNewRequests) {
  roblox.on("GET", "/hold", [](const RecordedRequest&) {
    FakeAnswer a = json_answer(200, "{}");
    a.delay = 1s;
    return a;
  });
  asio::io_context io;
  HttpClient client(io.get_executor(), options);
  std::string first_error, second_error;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          co_await client.send(get(roblox.origin() + "/hold"));
        } catch (const TransportError& e) {
          first_error = e.what();
        }
        try {
          co_await client.send(get(roblox.origin() + "/ok"));
        } catch (const TransportError& e) {
          second_error = e.what();
        }
      },
      asio::detached);
  asio::steady_timer close_soon(io, 100ms);
  close_soon.async_wait([&](auto) { client.close(); });
  io.run_for(5s);
  EXPECT_EQ(first_error, "HTTP client closed");
  EXPECT_EQ(second_error, "HTTP client closed");
}

}  // namespace
}  // namespace bridge
