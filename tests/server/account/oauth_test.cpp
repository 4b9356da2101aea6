#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "bridge_version.hpp"
#include "server/account/oauth_flow.hpp"
#include "server/account/pending_authorizations.hpp"
#include "server/account/roblox_auth.hpp"
#include "server/http/request_guard.hpp"
#include "tests/support/fake_roblox.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/test_service.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
using namespace bridge::testing;
using nlohmann::json;
namespace asio = boost::asio;

constexpr double T0 = 1'800'000'000.0;

class Account : public ::testing::Test {
 protected:
  Account()
      : service({.settings = test_settings(roblox.origin(), roblox.ca_file()),
                 .prepare = [](BridgeService& s) { s.outbound().options().read_timeout = 1s; },
                 .seams = {.clock = [clock = clock] { return clock->load(); },
                           .open_url =
                               [this](const std::string& url) {
                                 std::lock_guard lock(mutex);
                                 opened.push_back(url);
                               }}}) {}

  unsigned short port() { return service.port(); }
  HttpAnswer get(const std::string& target) { return http_request(port(), "GET", target); }
  HttpAnswer post(const std::string& target) { return http_request(port(), "POST", target); }

  // What the browser does with auth_url: the fake signs in and redirects back.
  std::string callback_query_for(const std::string& auth_url) {
    asio::io_context io;
    HttpClientOptions options;
    options.ca_file = roblox.ca_file();
    HttpClient client(io.get_executor(), options);
    HttpRequest r;
    r.url = auth_url;
    r.follow_redirects = false;
    auto future = asio::co_spawn(io, client.send(r), asio::use_future);
    io.run();
    const HttpResponse answer = future.get();
    EXPECT_EQ(answer.status, 302);
    for (const auto& [k, v] : answer.headers)
      if (k == "Location") return v.substr(v.find('?') + 1);
    return "";
  }

  std::string authorize() { return json::parse(get("/roblox/authorize").body)["auth_url"]; }

  HttpAnswer sign_in() { return get("/roblox/callback?" + callback_query_for(authorize())); }

  void connect_with(double expires_at, std::optional<std::string> refresh_token) {
    service.on_loop([&] {
      service.bridge().account().tokens().set(
          {"at-old", refresh_token, expires_at, UserInfo{"2000001", "ann_1", "Ann"}});
    });
  }

  std::optional<std::string> valid_token() {
    return service.run<std::optional<std::string>>([this] { return service.bridge().account().valid_access_token(); });
  }

  size_t requests_to(const std::string& path) {
    size_t n = 0;
    for (const auto& r : roblox.server().requests()) n += r.target.rfind(path, 0) == 0;
    return n;
  }

  FakeRoblox roblox;
  std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>>(T0);
  std::mutex mutex;
  std::vector<std::string> opened;
  TestService service;
};

TEST_F(Account, ConnectsAndDisconnectsThroughTheWholeFlow) {
  service.clear_log();
  const HttpAnswer page = sign_in();
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<p>Welcome, Ann</p>"), std::string::npos);

  EXPECT_EQ(get("/status").body, R"({"status":"ok","service":"ondrix-roblox-bridge","version":")" +
                                     std::string(BRIDGE_VERSION) +
                                     R"(","connected":true,)"
                                     R"("user_info":{"userId":"2000001","username":"ann_1","displayName":"Ann"}})");
  const auto tokens = service.bridge().account().tokens().snapshot();
  EXPECT_TRUE(roblox.access_token_valid(tokens->access_token));
  EXPECT_EQ(tokens->expires_at, T0 + 900);

  const HttpAnswer bye = post("/disconnect");
  EXPECT_EQ(bye.body, R"({"success":true})");
  // Revoking the refresh token ends the session at Roblox, its access token with it.
  EXPECT_EQ(roblox.revoke_requests(), std::vector<std::string>{*tokens->refresh_token});
  EXPECT_FALSE(roblox.access_token_valid(tokens->access_token));
  EXPECT_FALSE(roblox.refresh_token_valid(*tokens->refresh_token));
  EXPECT_EQ(get("/status").body, R"({"status":"ok","service":"ondrix-roblox-bridge","version":")" +
                                     std::string(BRIDGE_VERSION) + R"(","connected":false,"user_info":null})");
  const std::string log = service.take_log();
  SCOPED_TRACE(log);
  EXPECT_NE(log.find("[OAuth] Generated auth URL for popup\n[OAuth] Callback received. State: "), std::string::npos);
  EXPECT_NE(log.find("\n[OAuth] Token received successfully!\n[OAuth] User: ann_1\n[OAuth] Disconnected\n"),
            std::string::npos);
  EXPECT_EQ(log.find(test_settings().client_secret), std::string::npos);
}

TEST_F(Account, CodeExchangeCarriesTheVerifierAndClientAuthentication) {
  sign_in();
  for (const auto& r : roblox.server().requests()) {
    if (r.target != "/oauth/v1/token") continue;
    const auto form = parse_form(r.body);
    EXPECT_EQ(r.body.rfind("grant_type=authorization_code&code=", 0), 0u);
    EXPECT_EQ(form.at("redirect_uri"), "http://localhost:5330/roblox/callback");
    EXPECT_EQ(form.at("code_verifier").size(), 86u);
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("Authorization").rfind("Basic ", 0), 0u);
  }
  EXPECT_EQ(requests_to("/oauth/v1/token"), 1u);
}

TEST_F(Account, ConnectOpensTheSystemBrowser) {
  service.clear_log();
  EXPECT_EQ(post("/connect").body, R"({"success":true,"message":"Authorization page opened in browser"})");
  const std::string log = service.take_log();
  EXPECT_EQ(log, "[OAuth] Generated auth URL for popup\n[OAuth] Opening browser for authorization...\n");
  std::lock_guard lock(mutex);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].rfind(roblox.origin() + "/oauth/v1/authorize?client_id=", 0), 0u);
  EXPECT_EQ(service.bridge().account().pending_authorizations().size(), 1u);
}

TEST_F(Account, EachUrlHasItsOwnStateAndWorksOnce) {
  const std::string first = callback_query_for(authorize());
  const std::string second = callback_query_for(authorize());
  EXPECT_NE(parse_form(first).at("state"), parse_form(second).at("state"));
  EXPECT_EQ(get("/roblox/callback?" + second).status, 200);
  EXPECT_EQ(get("/roblox/callback?" + first).status, 200);
  const HttpAnswer again = get("/roblox/callback?" + first);
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find("Invalid state parameter. Please try again."), std::string::npos);
}

TEST_F(Account, CallbackFailureRows) {
  // Shared with the handlers, which the fake may still run after this body has ended.
  const auto deep = std::make_shared<const std::string>(std::string(100'000, '[') + std::string(100'000, ']'));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    unsigned status;
    std::string page_text;
    std::string log_line;  // must appear; empty: nothing beyond the callback line
    bool connected_after;
  } cases[] = {
      {"token endpoint refuses: page and log read Roblox's description and code",
       [&] {
         roblox.server().on("POST", "/oauth/v1/token", [](const RecordedRequest&) {
           return json_answer(400, R"({"error":"invalid_grant","error_description":"PKCE verification failed"})");
         });
       },
       400, "Token exchange failed: 400 PKCE verification failed (invalid_grant)",
       "[OAuth] Token exchange failed: 400 PKCE verification failed (invalid_grant)\n", false},
      {"token endpoint refuses with a code alone",
       [&] {
         roblox.server().on("POST", "/oauth/v1/token",
                            [](const RecordedRequest&) { return json_answer(400, R"({"error":"invalid_grant"})"); });
       },
       400, "Token exchange failed: 400 invalid_grant", "[OAuth] Token exchange failed: 400 invalid_grant\n", false},
      {"token answer not JSON",
       [&] {
         roblox.server().on("POST", "/oauth/v1/token",
                            [](const RecordedRequest&) { return json_answer(200, "<html>"); });
       },
       500, "Internal Server Error", "Roblox's token answer is not JSON: <html>\n", false},
      {"token endpoint refuses at length: page and log quote the start",
       [&] {
         roblox.server().on("POST", "/oauth/v1/token",
                            [](const RecordedRequest&) { return json_answer(400, std::string(500'000, 'e')); });
       },
       400, "Token exchange failed: 400 " + std::string(300, 'e') + "\u2026",
       "[OAuth] Token exchange failed: 400 " + std::string(300, 'e') + "\u2026\n", false},
      {"token answer larger than 1 MiB, refused before it is read",
       [&] {
         roblox.server().on("POST", "/oauth/v1/token",
                            [](const RecordedRequest&) { return json_answer(400, std::string(3 << 20, 'e')); });
       },
       502, "Roblox's token answer is larger than 1 MiB (1048576 bytes)",
       "[OAuth] Roblox's token answer is larger than 1 MiB (1048576 bytes)\n", false},
      {"token answer larger than 1 MiB without a length",
       [&] {
         roblox.server().on("POST", "/oauth/v1/token", [](const RecordedRequest&) {
           FakeAnswer a = json_answer(200, R"({"access_token":")" + std::string(2 << 20, 'a') + "\"}");
           a.fault = FakeAnswer::Fault::chunked;
           return a;
         });
       },
       502, "Roblox's token answer is larger than 1 MiB (1048576 bytes)",
       "[OAuth] Roblox's token answer is larger than 1 MiB (1048576 bytes)\n", false},
      {"token answer without access_token",
       [&] {
         roblox.server().on("POST", "/oauth/v1/token",
                            [](const RecordedRequest&) { return json_answer(200, R"({"refresh_token":"r"})"); });
       },
       500, "Internal Server Error", "", false},
      {"token endpoint resets",
       [&] {
         roblox.server().on("POST", "/oauth/v1/token", [](const RecordedRequest&) {
           FakeAnswer a;
           a.fault = FakeAnswer::Fault::reset_before_answer;
           return a;
         });
       },
       500, "Internal Server Error", "", false},
      {"token answer nested too deeply",
       [&] {
         roblox.server().on("POST", "/oauth/v1/token", [deep](const RecordedRequest&) {
           return json_answer(200, R"({"access_token":"a","x":)" + *deep + "}");
         });
       },
       502, "Roblox's token answer nests more than 64 levels deep",
       "[OAuth] Roblox's token answer nests more than 64 levels deep\n", false},
      {"userinfo answer nested too deeply",
       [&] {
         roblox.server().on("GET", "/oauth/v1/userinfo",
                            [deep](const RecordedRequest&) { return json_answer(200, R"({"sub":)" + *deep + "}"); });
       },
       502, "Roblox's userinfo answer nests more than 64 levels deep",
       "[OAuth] Token received successfully!\n[OAuth] Roblox's userinfo answer nests more than 64 levels deep\n",
       false},
      {"userinfo refuses",
       [&] {
         roblox.server().on("GET", "/oauth/v1/userinfo", [](const RecordedRequest&) { return json_answer(503, "{}"); });
       },
       200, "<p>Welcome, User</p>", "[OAuth] Token received successfully!\n", true},
  };
  for (const auto& c : cases) {
    roblox.reset_overrides();
    c.arrange();
    const std::string query = callback_query_for(authorize());
    service.on_loop([&] { service.bridge().account().tokens().clear(); });
    service.clear_log();
    const HttpAnswer a = get("/roblox/callback?" + query);
    const std::string log = service.take_log();
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_NE(a.body.find(c.page_text), std::string::npos) << c.name << "\n" << a.body;
    EXPECT_EQ(log.rfind("[OAuth] Callback received. State: ", 0), 0u) << c.name;
    EXPECT_NE(log.find(c.log_line), std::string::npos) << c.name << "\n" << log;
    EXPECT_EQ(log.find("[OAuth] User:"), std::string::npos) << c.name;
    EXPECT_LT(log.size(), 4096u) << c.name;
    EXPECT_LT(a.body.size(), 8192u) << c.name;
    EXPECT_EQ(service.bridge().account().tokens().connected(), c.connected_after) << c.name;
    EXPECT_EQ(get("/roblox/callback?" + query).status, 400) << c.name << ": the state is used up";
  }
  const auto tokens = service.bridge().account().tokens().snapshot();  // from the userinfo row
  EXPECT_EQ(user_info_json(*tokens->user_info).dump(), R"({"userId":"","username":"","displayName":""})");
}

TEST_F(Account, CallbackWithAnErrorEndsOnTheErrorPage) {
  struct Case {
    const char* name;
    std::string query;  // after state=<pending state>
    std::string page_text;
    std::string script_text;  // in the message posted to the web app
    std::string log;
  } cases[] = {
      {"cancelled at the consent page", "&error=access_denied", "<p>Sign-in was cancelled</p>",
       R"(error: "Sign-in was cancelled")", "[OAuth] Sign-in was cancelled at Roblox\n"},
      {"cancelled, with Roblox's description", "&error=access_denied&error_description=The+user+denied+access",
       "<p>Sign-in was cancelled</p>", R"(error: "Sign-in was cancelled")",
       "[OAuth] Sign-in was cancelled at Roblox\n"},
      {"another error with a description, escaped",
       "&error=invalid_scope&error_description=%3Cb%3Easset%3Awrite%3C%2Fb%3E+%22denied%22",
       "<p>&lt;b&gt;asset:write&lt;/b&gt; &quot;denied&quot;</p>", R"(error: "\u003cb\u003easset:write)",
       "[OAuth] Roblox ended the sign-in: invalid_scope: <b>asset:write</b> \"denied\"\n"},
      {"another error without a description", "&error=temporarily_unavailable",
       "<p>Roblox cannot sign you in right now. Please try again later.</p>", R"(type: "ROBLOX_OAUTH_ERROR")",
       "[OAuth] Roblox ended the sign-in: temporarily_unavailable\n"},
      {"an error code no one knows", "&error=x-new", "<p>Roblox ended the sign-in.</p>",
       R"(error: "Roblox ended the sign-in.")", "[OAuth] Roblox ended the sign-in: x-new\n"},
  };
  for (const auto& c : cases) {
    const std::string state = parse_form(callback_query_for(authorize())).at("state");
    ASSERT_EQ(service.bridge().account().pending_authorizations().size(), 1u) << c.name;
    service.clear_log();
    const HttpAnswer page = get("/roblox/callback?state=" + state + c.query);
    EXPECT_EQ(page.status, 400) << c.name;
    EXPECT_NE(page.body.find("<h1>Connection Failed</h1>"), std::string::npos) << c.name;
    EXPECT_NE(page.body.find(c.page_text), std::string::npos) << c.name << "\n" << page.body;
    EXPECT_NE(page.body.find(c.script_text), std::string::npos) << c.name << "\n" << page.body;
    EXPECT_EQ(service.take_log(), c.log) << c.name;
    EXPECT_EQ(service.bridge().account().pending_authorizations().size(), 0u) << c.name << ": removed";
    EXPECT_FALSE(service.bridge().account().tokens().connected()) << c.name;
  }
  EXPECT_EQ(requests_to("/oauth/v1/token"), 0u);
}

TEST_F(Account, CallbackWithNeitherCodeNorErrorIs422AndKeepsThePendingAuthorization) {
  const std::string query = callback_query_for(authorize());
  const std::string state = parse_form(query).at("state");
  service.clear_log();
  const HttpAnswer neither = get("/roblox/callback?state=" + state);
  const HttpAnswer no_state = get("/roblox/callback?code=abc");
  EXPECT_EQ(neither.status, 422);
  EXPECT_EQ(json::parse(neither.body)["detail"][0]["loc"], json::array({"query", "code"}));
  EXPECT_EQ(no_state.status, 422);
  EXPECT_EQ(service.take_log(), "");
  // A code wins over an error beside it: the sign-in goes on.
  EXPECT_EQ(get("/roblox/callback?" + query + "&error=access_denied").status, 200);
}

TEST_F(Account, CallbackLineShowsEightCharactersOfStateAndCode) {
  service.clear_log();
  get("/roblox/callback?code=abcdefghijkl&state=short");
  const std::string log = service.take_log();
  EXPECT_EQ(log, "[OAuth] Callback received. State: short..., Code: abcdefgh...\n");
}

TEST_F(Account, PendingAuthorizationsArePrunedAfter600SecondsAtTheNextUrl) {
  const std::string old_query = callback_query_for(authorize());
  clock->store(T0 + 600);
  const std::string exactly_600 = callback_query_for(authorize());  // prunes nothing: 600 s is not older
  EXPECT_EQ(service.bridge().account().pending_authorizations().size(), 2u);
  clock->store(T0 + 1200);
  EXPECT_EQ(get("/roblox/callback?" + exactly_600).status, 200);  // 20 minutes, no new URL since: accepted
  authorize();
  EXPECT_EQ(get("/roblox/callback?" + old_query).status, 400);
}

TEST_F(Account, GreetingFollowsTheClaims) {
  struct Case {
    json claims;
    std::string greeting;
  } cases[] = {
      {{{"sub", "1"}, {"name", "Ann"}, {"preferred_username", "ann_1"}}, "Ann"},
      {{{"sub", "1"}, {"preferred_username", "ann_1"}}, "ann_1"},
      {{{"sub", "1"}}, "User"},
      {{{"sub", "1"}, {"name", ""}, {"preferred_username", "ann_1"}}, ""},
      {{{"sub", "1"}, {"name", "<b>Ann</b> & \"co\""}}, "&lt;b&gt;Ann&lt;/b&gt; &amp; &quot;co&quot;"},
      // A name of 100,000 characters: the page and the log line quote its start.
      {{{"sub", "1"}, {"name", std::string(100'000, 'n')}, {"preferred_username", std::string(100'000, 'u')}},
       std::string(300, 'n') + "\u2026"},
  };
  for (const auto& c : cases) {
    roblox.set_claims(c.claims);
    service.clear_log();
    const HttpAnswer page = sign_in();
    EXPECT_NE(page.body.find("<p>Welcome, " + c.greeting + "</p>"), std::string::npos)
        << c.claims.dump(-1).substr(0, 80);
    EXPECT_LT(page.body.size(), 8192u);
    EXPECT_LT(service.take_log().size(), 4096u);
  }
}

TEST_F(Account, AuthorizeWithoutClientSettingsSaysSo) {
  Settings unset = test_settings(roblox.origin(), roblox.ca_file());
  unset.client_id.clear();
  TestService bare({.settings = unset});
  const HttpAnswer a = http_request(bare.port(), "GET", "/roblox/authorize");
  EXPECT_EQ(a.status, 503);
  // What is missing, where it goes and that a restart follows.
  const std::string detail = json::parse(a.body)["detail"];
  EXPECT_EQ(
      detail.find("Roblox sign-in is not set up in Ondrix Roblox Bridge: ROBLOX_CLIENT_ID is missing. Add it to "), 0u)
      << detail;
  EXPECT_NE(detail.find("bridge.env"), std::string::npos) << detail;
  EXPECT_NE(detail.find("then restart the bridge."), std::string::npos) << detail;
  EXPECT_EQ(http_request(bare.port(), "POST", "/connect").status, 503);
}

TEST_F(Account, RefreshBoundaries) {
  struct Case {
    const char* name;
    double expires_in_from_now;
    bool has_refresh_token;
    bool refreshes;
  } cases[] = {
      {"61 s ahead", 61, true, false}, {"exactly 60 s ahead", 60, true, false}, {"59 s ahead", 59, true, true},
      {"expired", -5, true, true},     {"no refresh token", 10, false, false},
  };
  for (const auto& c : cases) {
    roblox.server().clear_requests();
    roblox.issue_refresh_token("rt-stored");
    connect_with(T0 + c.expires_in_from_now,
                 c.has_refresh_token ? std::optional<std::string>("rt-stored") : std::nullopt);
    service.clear_log();
    const auto token = valid_token();
    const std::string log = service.take_log();
    EXPECT_EQ(requests_to("/oauth/v1/token"), c.refreshes ? 1u : 0u) << c.name;
    if (c.refreshes) {
      ASSERT_TRUE(token) << c.name;
      EXPECT_TRUE(roblox.access_token_valid(*token)) << c.name;
      EXPECT_EQ(log, "[Token] Refreshed. Expires in 900s\n") << c.name;
      const auto stored = service.bridge().account().tokens().snapshot();
      EXPECT_NE(stored->refresh_token, "rt-stored") << c.name;
      EXPECT_EQ(stored->expires_at, T0 + 900);
      EXPECT_EQ(stored->user_info->username, "ann_1");
    } else {
      EXPECT_EQ(token, c.has_refresh_token ? std::optional<std::string>("at-old") : std::nullopt) << c.name;
      EXPECT_EQ(log, "") << c.name;
      EXPECT_TRUE(service.bridge().account().tokens().connected()) << c.name;
    }
  }
}

TEST_F(Account, RefreshAnswersShapeTheStore) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::optional<std::string> token;
    std::optional<std::string> refresh_after;  // nothing: the store is empty
    double expires_at;
    std::string log;
  } cases[] = {
      // Roblox's refresh tokens work once: a refusal is final and ends the connection.
      {"refused 400", json_answer(400, R"({"error":"invalid_grant","error_description":"Refresh token is invalid"})"),
       std::nullopt, std::nullopt, 0, "[Token] Refresh refused: 400 invalid_grant; sign in again\n"},
      {"refused 401", json_answer(401, R"({"error":"invalid_client"})"), std::nullopt, std::nullopt, 0,
       "[Token] Refresh refused: 401 invalid_client; sign in again\n"},
      // Passing trouble at Roblox: the account stays, the next request tries again.
      {"server trouble", json_answer(503, R"({"code":"UNAVAILABLE"})"), std::nullopt, "rt-stored", T0 + 10,
       "[Token] Refresh failed: 503 {\"code\":\"UNAVAILABLE\"}\n"},
      {"rate limited", json_answer(429, "{}"), std::nullopt, "rt-stored", T0 + 10, "[Token] Refresh failed: 429 {}\n"},
      {"no refresh_token", json_answer(200, R"({"access_token":"at-new","expires_in":3600})"), "at-new", "rt-stored",
       T0 + 3600, "[Token] Refreshed. Expires in 3600s\n"},
      {"no expires_in", json_answer(200, R"({"access_token":"at-new","refresh_token":"rt-new"})"), "at-new", "rt-new",
       T0 + 900, "[Token] Refreshed. Expires in 900s\n"},
  };
  for (const auto& c : cases) {
    roblox.server().on("POST", "/oauth/v1/token", [answer = c.answer](const RecordedRequest&) { return answer; });
    connect_with(T0 + 10, "rt-stored");
    service.clear_log();
    EXPECT_EQ(valid_token(), c.token) << c.name;
    EXPECT_EQ(service.take_log(), c.log) << c.name;
    const auto stored = service.bridge().account().tokens().snapshot();
    ASSERT_EQ(stored.has_value(), c.refresh_after.has_value()) << c.name;
    EXPECT_EQ(json::parse(get("/status").body)["connected"], c.refresh_after.has_value()) << c.name;
    if (!stored) continue;
    EXPECT_EQ(stored->refresh_token, c.refresh_after) << c.name;
    EXPECT_EQ(stored->expires_at, c.expires_at) << c.name;
  }
}

TEST_F(Account, BrokenRefreshAnswerLeavesTheStoreAsItWas) {
  roblox.server().on("POST", "/oauth/v1/token", [](const RecordedRequest&) {
    return json_answer(200, R"({"access_token":"at-new","expires_in":"soon"})");
  });
  connect_with(T0 + 10, "rt-stored");
  EXPECT_THROW(valid_token(), std::exception);
  EXPECT_EQ(service.bridge().account().tokens().snapshot()->access_token, "at-old");
}

TEST_F(Account, ConcurrentRequestsShareOneRefresh) {
  roblox.issue_refresh_token("rt-stored");
  roblox.server().on("POST", "/oauth/v1/token", [](const RecordedRequest& r) {
    std::this_thread::sleep_for(200ms);  // both requests are waiting by now
    return json_answer(200,
                       json{{"access_token", "at-shared"}, {"refresh_token", "rt-next"}, {"expires_in", 900}}.dump());
    (void)r;
  });
  connect_with(T0 + 5, "rt-stored");
  auto both = service.run<std::pair<std::optional<std::string>, std::optional<std::string>>>(
      [this]() -> asio::awaitable<std::pair<std::optional<std::string>, std::optional<std::string>>> {
        auto& account = service.bridge().account();
        auto& loop = service.frame().loop();
        auto first = asio::co_spawn(loop, account.valid_access_token(), asio::use_awaitable);
        auto second = asio::co_spawn(loop, account.valid_access_token(), asio::use_awaitable);
        auto a = co_await std::move(first);
        auto b = co_await std::move(second);
        co_return std::make_pair(a, b);
      });
  EXPECT_EQ(both.first, "at-shared");
  EXPECT_EQ(both.second, "at-shared");
  EXPECT_EQ(requests_to("/oauth/v1/token"), 1u);
}

TEST_F(Account, RefreshArrivingAfterDisconnectBringsNothingBack) {
  roblox.server().on("POST", "/oauth/v1/token", [](const RecordedRequest&) {
    FakeAnswer a = json_answer(200, R"({"access_token":"at-late","refresh_token":"rt-late","expires_in":900})");
    a.delay = 300ms;
    return a;
  });
  connect_with(T0 + 5, "rt-stored");
  auto pending = std::async(std::launch::async, [this] { return valid_token(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(post("/disconnect").status, 200);
  EXPECT_EQ(pending.get(), std::nullopt);
  EXPECT_FALSE(service.bridge().account().tokens().snapshot().has_value());
  EXPECT_EQ(json::parse(get("/status").body)["connected"], false);
}

TEST_F(Account, DisconnectRevokesTheRefreshTokenAndSurvivesFailures) {
  struct Case {
    const char* name;
    FakeAnswer revoke_answer;
    bool logs_failure;
  } cases[] = {
      {"accepted", json_answer(200, ""), false},
      {"refused", json_answer(500, R"({"error":"server"})"), false},
      {"times out",
       [] {
         FakeAnswer a = json_answer(200, "");
         a.delay = 2s;
         return a;
       }(),
       true},
      {"reset",
       [] {
         FakeAnswer a;
         a.fault = FakeAnswer::Fault::reset_before_answer;
         return a;
       }(),
       true},
  };
  for (const auto& c : cases) {
    roblox.server().on("POST", "/oauth/v1/token/revoke",
                       [answer = c.revoke_answer](const RecordedRequest&) { return answer; });
    roblox.server().clear_requests();
    connect_with(T0 + 900, "rt-stored");
    service.clear_log();
    EXPECT_EQ(post("/disconnect").body, R"({"success":true})") << c.name;
    const std::string log = service.take_log();
    EXPECT_EQ(log.rfind("[OAuth] Token revocation failed: ", 0) == 0, c.logs_failure) << c.name << log;
    EXPECT_NE(log.find("[OAuth] Disconnected\n"), std::string::npos) << c.name;
    EXPECT_FALSE(service.bridge().account().tokens().snapshot().has_value()) << c.name;
    const auto seen = roblox.server().requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].body, "token=rt-stored") << c.name;
  }
  // Without a refresh token the access token is what there is to revoke.
  roblox.reset_overrides();
  roblox.server().clear_requests();
  connect_with(T0 + 900, std::nullopt);
  EXPECT_EQ(post("/disconnect").body, R"({"success":true})");
  ASSERT_EQ(roblox.server().requests().size(), 1u);
  EXPECT_EQ(roblox.server().requests()[0].body, "token=at-old");
  service.clear_log();
  roblox.server().clear_requests();
  EXPECT_EQ(post("/disconnect").body, R"({"success":true})");
  EXPECT_EQ(service.take_log(), "[OAuth] Disconnected\n");
  EXPECT_TRUE(roblox.server().requests().empty());
}

TEST_F(Account, AuthorizeFromAPageThatCorsRefusesAddsNothing) {
  struct Case {
    std::optional<std::string> origin;
    std::optional<std::string> fetch_site;
    unsigned status;
    const char* detail;
  } cases[] = {
      {std::nullopt, std::nullopt, 200, ""},  // a local tool
      {std::nullopt, "none", 200, ""},
      {"http://localhost:3000", std::nullopt, 200, ""},
      {"http://localhost:3000", "same-site", 200, ""},
      {"https://pr-7.preview.ondrix.ai", "cross-site", 200, ""},
      {"https://evil.example", std::nullopt, 403,
       "Origin not allowed: cross-site requests that change state are refused"},
      {"null", std::nullopt, 403, "Origin not allowed: cross-site requests that change state are refused"},
      {std::nullopt, "cross-site", 403, CROSS_SITE_REFUSAL},  // <img src> or a link on another site
      {std::nullopt, "same-site", 403, CROSS_SITE_REFUSAL},
  };
  for (const auto& c : cases) {
    const size_t before = service.bridge().account().pending_authorizations().size();
    Headers headers;
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    if (c.fetch_site) headers.emplace_back("Sec-Fetch-Site", *c.fetch_site);
    const std::string name = c.origin.value_or("no origin") + " / " + c.fetch_site.value_or("no fetch site");
    const HttpAnswer a = http_request(port(), "GET", "/roblox/authorize", headers);
    EXPECT_EQ(a.status, c.status) << name;
    EXPECT_EQ(service.bridge().account().pending_authorizations().size(), before + (c.status == 200)) << name;
    if (c.status == 403) {
      EXPECT_EQ(json::parse(a.body)["detail"], c.detail) << name;
      if (c.origin) {
        EXPECT_EQ(a.header("Vary"), "Origin");
      }
    }
  }
}

// A page that floods the authorize route as an image cannot push the user's own
// sign-in out of the table; Roblox's cross-site redirect to the callback still works.
TEST_F(Account, FloodOfCrossSiteAuthorizeKeepsTheUsersSignIn) {
  const std::string query = callback_query_for(authorize());
  for (int i = 0; i < 1100; ++i) {
    const HttpAnswer refused = http_request(port(), "GET", "/roblox/authorize",
                                            {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "image"}});
    ASSERT_EQ(refused.status, 403u);
  }
  const HttpAnswer callback = http_request(port(), "GET", "/roblox/callback?" + query,
                                           {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}});
  EXPECT_EQ(callback.status, 200u) << callback.body.substr(0, 300);
  EXPECT_TRUE(service.bridge().account().tokens().connected());
}

TEST(PendingAuthorizations, KeepsTheNewestThousand) {
  PendingAuthorizations pending;
  // All made in the same second: only the order of adding tells old from new.
  for (int i = 0; i < 1005; ++i) {
    const std::string n = std::to_string(i);
    pending.add(std::string("s").append(n), std::string("v").append(n), T0);
  }
  EXPECT_EQ(pending.size(), PendingAuthorizations::MAX_ENTRIES);
  EXPECT_EQ(pending.take("s4"), std::nullopt);
  EXPECT_EQ(pending.take("s5"), "v5");
  EXPECT_EQ(pending.take("s1004"), "v1004");
  pending.add("s6", "again", T0);  // a state added twice counts once
  EXPECT_EQ(pending.size(), 998u);
  EXPECT_EQ(pending.take("s6"), "again");
}

TEST_F(Account, RefreshAnswerNestedTooDeeplyChangesNothing) {
  const auto deep = std::make_shared<const std::string>(R"({"access_token":"at-deep","expires_in":900,"x":)" +
                                                        std::string(100'000, '[') + std::string(100'000, ']') + "}");
  roblox.server().on("POST", "/oauth/v1/token", [deep](const RecordedRequest&) { return json_answer(200, *deep); });
  connect_with(T0 + 10, "rt-old");
  service.clear_log();
  EXPECT_THROW(valid_token(), std::runtime_error);
  EXPECT_EQ(service.bridge().account().tokens().snapshot()->access_token, "at-old");
}

}  // namespace
}  // namespace bridge

namespace bridge {
namespace {

// An installed program cannot keep a secret: with none set, the bridge is a public
// client that Roblox knows by its client id and PKCE alone.
TEST(PublicClient, SignsInImportsAndDisconnectsWithoutASecret) {
  FakeRobloxOptions options;
  options.client_secret.clear();
  FakeRoblox roblox(options);
  roblox.add_download("/chair.glb", "glTF");
  Settings settings = test_settings(roblox.origin(), roblox.ca_file());
  settings.client_secret.clear();
  TestService service({.settings = settings});

  const HttpAnswer authorize = http_request(service.port(), "GET", "/roblox/authorize");
  const std::string query = roblox.callback_query_for(json::parse(authorize.body)["auth_url"]);
  const HttpAnswer page = http_request(service.port(), "GET", "/roblox/callback?" + query);
  ASSERT_EQ(page.status, 200) << page.body.substr(0, 400);

  const HttpAnswer import =
      http_request(service.port(), "POST", "/import", {{"Content-Type", "application/json"}},
                   json{{"modelUrl", roblox.origin() + "/chair.glb"}, {"displayName", "Chair"}}.dump());
  EXPECT_EQ(import.status, 200) << import.body;
  ASSERT_TRUE(service.run<bool>(
      [&]() -> asio::awaitable<bool> { co_return co_await service.bridge().account().refresh_access_token(); }));
  const auto tokens = service.bridge().account().tokens().snapshot();
  EXPECT_EQ(http_request(service.port(), "POST", "/disconnect").body, R"({"success":true})");
  EXPECT_FALSE(roblox.access_token_valid(tokens->access_token));

  std::size_t client_calls = 0;
  for (const auto& r : roblox.server().requests()) {
    if (r.target != "/oauth/v1/token" && r.target != "/oauth/v1/token/revoke") continue;
    ++client_calls;
    EXPECT_EQ(r.header("Authorization"), "") << r.target;
    EXPECT_EQ(parse_form(r.body).at("client_id"), options.client_id) << r.target;
    EXPECT_EQ(parse_form(r.body).count("client_secret"), 0u) << r.target;
  }
  EXPECT_EQ(client_calls, 3u);  // code exchange, refresh, revoke
}

}  // namespace
}  // namespace bridge
