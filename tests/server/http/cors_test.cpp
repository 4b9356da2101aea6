#include <gtest/gtest.h>

#include "server/http/cors.hpp"
#include "server/http/request_guard.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/test_service.hpp"

namespace bridge {
namespace {

CorsPolicy policy() {
  return CorsPolicy({"https://ondrix.ai", "http://localhost:3700", "http://localhost:3000"},
                    R"(https://.*\.preview\.ondrix\.ai)");
}

TEST(CorsPolicy, AllowsExactOriginsAndWholePreviewMatchesOnly) {
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"https://ondrix.ai", true},
      {"http://localhost:3000", true},
      {"http://localhost:3700", true},
      {"http://localhost:3001", false},  // another port of the same host
      {"http://localhost", false},
      {"http://127.0.0.1:3000", false},  // exact origins only
      {"https://ondrix.ai/", false},
      {"HTTPS://ONDRIX.AI", false},
      {"https://feature-x.preview.ondrix.ai", true},
      {"https://a.b.preview.ondrix.ai", true},
      {"https://x.preview.ondrix.ai.evil.example", false},  // extra characters after the suffix
      {"https://x.preview.ondrix.aix", false},
      {"http://x.preview.ondrix.ai", false},  // the pattern wants https
      {"https://preview.ondrix.ai", false},   // the suffix begins with a dot
      {"null", false},
      {"", false},
      {"https://a\r\nb.preview.ondrix.ai", false},  // no origin holds a line break
      {"https://a b.preview.ondrix.ai", false},
  };
  const CorsPolicy p = policy();
  for (const auto& c : cases) EXPECT_EQ(p.allows(c.origin), c.allowed) << c.origin;
}

TEST(CorsPolicy, BrokenPreviewPatternAdmitsNothing) {
  const CorsPolicy p({"http://localhost:3000"}, "https://(unclosed");
  EXPECT_TRUE(p.allows("http://localhost:3000"));
  EXPECT_FALSE(p.allows("https://(unclosed"));
}

TEST(CorsHeaders, NameTheOriginWithCredentialsOnlyWhenAllowed) {
  const auto allowed = cors_answer_headers(policy(), "http://localhost:3000");
  EXPECT_EQ(allowed, (HeaderList{{"Vary", "Origin"},
                                 {"Access-Control-Allow-Origin", "http://localhost:3000"},
                                 {"Access-Control-Allow-Credentials", "true"}}));
  EXPECT_EQ(cors_answer_headers(policy(), "https://evil.example"), (HeaderList{{"Vary", "Origin"}}));
}

TEST(CorsPreflight, EchoesRequestedHeadersForAllowedOrigins) {
  const auto ok = cors_preflight(policy(), "http://localhost:3000", "content-type, x-custom");
  EXPECT_TRUE(ok.allowed);
  const HeaderList& h = ok.headers;
  auto value = [&](const std::string& name) {
    for (const auto& [k, v] : h)
      if (k == name) return v;
    return std::string("<absent>");
  };
  EXPECT_EQ(value("Access-Control-Allow-Origin"), "http://localhost:3000");
  EXPECT_EQ(value("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(value("Access-Control-Allow-Headers"), "content-type, x-custom");
  EXPECT_NE(value("Access-Control-Allow-Methods").find("POST"), std::string::npos);

  const auto refused = cors_preflight(policy(), "http://localhost:4000", "content-type");
  EXPECT_FALSE(refused.allowed);
  for (const auto& [k, v] : refused.headers) EXPECT_EQ(k.rfind("Access-Control-", 0), std::string::npos) << k;
}

TEST(RequestGuard, RefusesForeignHostsAndCrossSiteStateChanges) {
  struct Case {
    const char* method;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    bool refused;
  } cases[] = {
      {"GET", "127.0.0.1:5330", std::nullopt, false},
      {"GET", "localhost:5330", std::nullopt, false},
      {"GET", "LOCALHOST:5330", std::nullopt, false},
      {"GET", std::nullopt, std::nullopt, false},  // HTTP/1.0 clients send no Host
      {"GET", "localhost.evil.example:5330", std::nullopt, true},
      {"GET", "evil.example", std::nullopt, true},
      {"GET", "localhost:5331", std::nullopt, true},
      {"GET", "0.0.0.0:5330", std::nullopt, true},
      {"GET", "localhost", std::nullopt, true},
      {"GET", "[::1]:5330", std::nullopt, true},
      {"POST", "127.0.0.1:5330", std::nullopt, false},  // command-line clients send no Origin
      {"POST", "127.0.0.1:5330", "http://localhost:3000", false},
      {"POST", "127.0.0.1:5330", "https://evil.example", true},
      {"POST", "127.0.0.1:5330", "null", true},
      {"DELETE", "127.0.0.1:5330", "https://evil.example", true},
      {"GET", "127.0.0.1:5330", "https://evil.example", false},  // reads are guarded by CORS
      {"OPTIONS", "127.0.0.1:5330", "https://evil.example", false},
  };
  const CorsPolicy p = policy();
  for (const auto& c : cases)
    EXPECT_EQ(guard_refusal(c.method, c.host, c.origin, 5330, p).has_value(), c.refused)
        << c.method << " host=" << c.host.value_or("-") << " origin=" << c.origin.value_or("-");
}

// Sec-Fetch-Site is what tells a browser's cross-site <img> or link (no Origin) from a
// command-line tool (neither header); an allowed Origin passes whatever the site says.
TEST(RequestGuard, StateChangesWithoutOriginAreRefusedWhenTheBrowserSaysCrossSite) {
  struct Case {
    std::optional<std::string_view> origin;
    std::optional<std::string_view> fetch_site;
    const char* refusal;  // nullptr: passes
  } cases[] = {
      {std::nullopt, std::nullopt, nullptr},
      {std::nullopt, "none", nullptr},  // typed into the address bar
      {std::nullopt, "same-origin", nullptr},
      {std::nullopt, " Same-Origin ", nullptr},
      {std::nullopt, "cross-site", CROSS_SITE_REFUSAL},
      {std::nullopt, "same-site", CROSS_SITE_REFUSAL},  // another port of localhost
      {std::nullopt, "", CROSS_SITE_REFUSAL},
      {std::nullopt, "bogus", CROSS_SITE_REFUSAL},
      {"http://localhost:3000", "cross-site", nullptr},  // the web app's own fetch
      {"https://ondrix.ai", "cross-site", nullptr},
      {"https://evil.example", "none", STATE_CHANGE_REFUSAL},
      {"null", std::nullopt, STATE_CHANGE_REFUSAL},
  };
  const CorsPolicy p = policy();
  for (const auto& c : cases) {
    const auto refusal = cross_site_refusal(c.origin, c.fetch_site, p);
    EXPECT_EQ(refusal.value_or("<passes>"), c.refusal ? c.refusal : "<passes>")
        << c.origin.value_or("-") << " / " << c.fetch_site.value_or("-");
    EXPECT_EQ(guard_refusal("POST", "127.0.0.1:5330", c.origin, 5330, p, c.fetch_site), refusal);
    EXPECT_EQ(guard_refusal("GET", "127.0.0.1:5330", c.origin, 5330, p, c.fetch_site), std::nullopt);
  }
}

TEST(RequestGuard, JsonContentTypeAllowsParametersOnly) {
  struct Case {
    const char* type;
    bool json;
  } cases[] = {{"application/json", true},
               {"application/json; charset=utf-8", true},
               {"Application/JSON", true},
               {"text/plain", false},
               {"application/x-www-form-urlencoded", false},
               {"multipart/form-data; boundary=x", false},
               {"application/jsonx", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_json_content_type(c.type), c.json) << c.type;
}

// The real service on a thread with a 256 KiB stack: no Origin, however long or however
// shaped, takes the check deeper than that stack; longer than any real origin is refused.
TEST(OriginUnderASmallStack, LongAndOddOriginsAreRefusedAndTheServiceLives) {
  testing::TestService service({.stack_bytes = 256 * 1024});
  const std::string suffix = ".preview.ondrix.ai";
  const auto preview_of_length = [&](std::size_t n) {
    return "https://" + std::string(n - 8 - suffix.size(), 'a') + suffix;
  };
  std::string dots;
  for (int i = 0; i < 7 * 1024; ++i) dots += "a.";
  struct Case {
    std::string origin;
    bool allowed;
  } cases[] = {
      {preview_of_length(40), true},
      {preview_of_length(CorsPolicy::MAX_ORIGIN_LENGTH), true},  // the longest that is matched
      {preview_of_length(CorsPolicy::MAX_ORIGIN_LENGTH + 1), false},
      {preview_of_length(15 * 1024), false},
      {"https://" + dots + "preview.ondrix.ai.x", false},
      {"https://" + std::string(1000, '.') + "preview.ondrix.aix", false},
  };
  for (const auto& c : cases) {
    const auto preflight = testing::http_request(service.port(), "OPTIONS", "/import",
                                                 {{"Origin", c.origin}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(preflight.status, c.allowed ? 200u : 400u) << c.origin.size();
    const auto focus = testing::http_request(service.port(), "POST", "/focus", {{"Origin", c.origin}});
    EXPECT_EQ(focus.status, c.allowed ? 200u : 403u) << c.origin.size();
  }
  EXPECT_EQ(testing::http_request(service.port(), "GET", "/status").status, 200);
}

}  // namespace
}  // namespace bridge
