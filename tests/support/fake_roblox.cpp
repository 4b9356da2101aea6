#include "tests/support/fake_roblox.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_view.hpp>

#include "server/oauth_flow.hpp"
#include "server/text.hpp"

namespace bridge::testing {
using nlohmann::json;

std::map<std::string, std::string> parse_form(const std::string& text) {
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  std::map<std::string, std::string> out;
  for (const auto& p : boost::urls::params_view(text, form)) out[p.key] = p.has_value ? p.value : "";
  return out;
}

FakeRoblox::FakeRoblox(FakeRobloxOptions options)
    : options_(std::move(options)), server_(FakeServer::Scheme::https, options_.port) {
  claims_ = {{"sub", "2000001"},
             {"name", "Ann"},
             {"nickname", "Ann"},
             {"preferred_username", "ann_1"},
             {"created_at", 1700000000},
             {"profile", "https://www.roblox.com/users/2000001/profile"}};
  server_.on("GET", "/oauth/v1/authorize", [this](const RecordedRequest& r) { return authorize(r); });
  server_.on("POST", "/oauth/v1/token", [this](const RecordedRequest& r) { return token(r); });
  server_.on("GET", "/oauth/v1/userinfo", [this](const RecordedRequest& r) { return userinfo(r); });
  server_.on("POST", "/oauth/v1/token/revoke", [this](const RecordedRequest& r) { return revoke(r); });
  default_handlers_ = server_.handler_count();
}

void FakeRoblox::set_claims(json claims) {
  std::lock_guard lock(mutex_);
  claims_ = std::move(claims);
}

bool FakeRoblox::access_token_valid(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return access_tokens_.count(token) && !revoked_.count(token);
}

std::set<std::string> FakeRoblox::revoked_tokens() const {
  std::lock_guard lock(mutex_);
  return revoked_;
}

void FakeRoblox::issue_refresh_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  refresh_tokens_.insert(token);
}

bool FakeRoblox::client_authenticated(const RecordedRequest& r) const {
  return r.header("Authorization") == "Basic " + base64_standard(options_.client_id + ":" + options_.client_secret);
}

json FakeRoblox::issue_tokens() {
  const std::string n = std::to_string(++counter_);
  const std::string access = "at-" + n + "-" + random_url_token(12);
  const std::string refresh = "rt-" + n + "-" + random_url_token(12);
  access_tokens_.insert(access);
  refresh_tokens_.insert(refresh);
  return {{"access_token", access},
          {"refresh_token", refresh},
          {"token_type", "Bearer"},
          {"expires_in", options_.access_token_seconds},
          {"scope", "openid profile asset:read asset:write"}};
}

// The sign-in page: the user is taken to be signed in and consenting at once.
FakeAnswer FakeRoblox::authorize(const RecordedRequest& r) {
  const auto q = parse_form(r.target.substr(r.target.find('?') + 1));
  auto param = [&](const char* name) {
    auto it = q.find(name);
    return it == q.end() ? std::string() : it->second;
  };
  if (param("client_id") != options_.client_id || param("response_type") != "code" ||
      param("code_challenge_method") != "S256" || param("code_challenge").size() != 43 || param("state").empty())
    return json_answer(400, R"({"error":"invalid_request"})");
  std::string code;
  {
    std::lock_guard lock(mutex_);
    code = "code-" + std::to_string(++counter_) + "-" + random_url_token(9);
    codes_[code] = {param("code_challenge"), param("redirect_uri")};
  }
  FakeAnswer a;
  a.status = 302;
  a.content_type = "text/html";
  a.body = "<html><body>Signed in</body></html>";
  a.headers = {{"Location", param("redirect_uri") + "?code=" + form_encode(code) + "&state=" + form_encode(param("state"))}};
  return a;
}

FakeAnswer FakeRoblox::token(const RecordedRequest& r) {
  if (!client_authenticated(r)) return json_answer(401, R"({"error":"invalid_client"})");
  const auto form = parse_form(r.body);
  auto field = [&](const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  std::lock_guard lock(mutex_);
  if (field("grant_type") == "authorization_code") {
    auto grant = codes_.find(field("code"));
    if (grant == codes_.end()) return json_answer(400, R"({"error":"invalid_grant","error_description":"Invalid code"})");
    const Grant g = grant->second;
    codes_.erase(grant);  // a code works once
    if (g.redirect_uri != field("redirect_uri") || pkce_challenge(field("code_verifier")) != g.code_challenge)
      return json_answer(400, R"({"error":"invalid_grant","error_description":"PKCE verification failed"})");
    return json_answer(200, issue_tokens().dump());
  }
  if (field("grant_type") == "refresh_token") {
    // Roblox rotates refresh tokens: each one works once.
    if (!refresh_tokens_.erase(field("refresh_token")))
      return json_answer(400, R"({"error":"invalid_grant","error_description":"Refresh token is invalid"})");
    return json_answer(200, issue_tokens().dump());
  }
  return json_answer(400, R"({"error":"unsupported_grant_type"})");
}

FakeAnswer FakeRoblox::userinfo(const RecordedRequest& r) {
  const std::string auth = r.header("Authorization");
  const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
  std::lock_guard lock(mutex_);
  if (!access_tokens_.count(token) || revoked_.count(token)) return json_answer(401, R"({"error":"invalid_token"})");
  return json_answer(200, claims_.dump());
}

FakeAnswer FakeRoblox::revoke(const RecordedRequest& r) {
  if (!client_authenticated(r)) return json_answer(401, R"({"error":"invalid_client"})");
  const auto form = parse_form(r.body);
  std::lock_guard lock(mutex_);
  if (auto it = form.find("token"); it != form.end()) revoked_.insert(it->second);
  return json_answer(200, "");
}

}  // namespace bridge::testing
