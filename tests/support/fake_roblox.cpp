#include "tests/support/fake_roblox.hpp"
#include "tests/support/fake_roblox_model_rules.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_view.hpp>

#include "server/account/oauth_flow.hpp"
#include "server/outbound/http_client.hpp"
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
  claims_ = {{"sub", "2000001"},         {"name", "Ann"},
             {"nickname", "Ann"},        {"preferred_username", "ann_1"},
             {"created_at", 1700000000}, {"profile", "https://www.roblox.com/users/2000001/profile"}};
  server_.on("GET", "/oauth/v1/authorize", [this](const RecordedRequest& r) { return authorize(r); });
  server_.on("POST", "/oauth/v1/token", [this](const RecordedRequest& r) { return token(r); });
  server_.on("GET", "/oauth/v1/userinfo", [this](const RecordedRequest& r) { return userinfo(r); });
  server_.on("POST", "/oauth/v1/token/revoke", [this](const RecordedRequest& r) { return revoke(r); });
  server_.on("POST", "/assets/v1/assets", [this](const RecordedRequest& r) { return create_asset(r); });
  server_.on("GET", "/assets/v1/operations/*", [this](const RecordedRequest& r) { return get_operation(r); });
  default_handlers_ = server_.handler_count();
}

std::vector<FormPart> parse_multipart(const std::string& content_type, const std::string& body) {
  std::vector<FormPart> parts;
  const auto at = content_type.find("boundary=");
  if (at == std::string::npos) return parts;
  std::string boundary = content_type.substr(at + 9);
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delimiter = "--" + boundary;
  std::size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF after the delimiter
    const std::size_t headers_end = body.find("\r\n\r\n", pos);
    const std::size_t next = body.find("\r\n" + delimiter, headers_end);
    if (headers_end == std::string::npos || next == std::string::npos) break;
    FormPart part;
    const std::string headers = body.substr(pos, headers_end - pos);
    auto quoted = [&](const std::string& key) -> std::optional<std::string> {
      const auto k = headers.find(key + "=\"");
      if (k == std::string::npos) return std::nullopt;
      const auto start = k + key.size() + 2;
      return headers.substr(start, headers.find('"', start) - start);
    };
    part.name = quoted("; name").value_or("");
    part.filename = quoted("filename");
    if (auto ct = headers.find("Content-Type: "); ct != std::string::npos)
      part.content_type = headers.substr(ct + 14, headers.find("\r\n", ct) - ct - 14);
    part.content = body.substr(headers_end + 4, next - headers_end - 4);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
  return parts;
}

void FakeRoblox::set_plan(OperationPlan plan) {
  std::lock_guard lock(mutex_);
  plan_ = std::move(plan);
}

std::vector<CreatedAsset> FakeRoblox::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

void FakeRoblox::add_download(const std::string& path, std::string bytes, std::string content_type) {
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  server_.on("GET", path, [shared, content_type](const RecordedRequest&) {
    FakeAnswer a;
    a.body = *shared;
    a.content_type = content_type;
    return a;
  });
}

bool FakeRoblox::bearer_valid(const RecordedRequest& r) const {
  const std::string auth = r.header("Authorization");
  if (auth.rfind("Bearer ", 0) != 0) return false;
  const std::string token = auth.substr(7);
  std::lock_guard lock(mutex_);
  return access_tokens_.count(token) && !revoked_.count(token);
}

json FakeRoblox::operation_json(const std::string& id, bool done) {
  json op = {{"path", "operations/" + id}, {"operationId", id}, {"done", done}};
  if (!done) return op;
  const Operation& o = operations_.at(id);
  if (o.plan.error) {
    op["error"] = *o.plan.error;
  } else if (o.plan.no_asset_id) {
    op["response"] = json::object();
  } else {
    op["response"] = {{"@type", "type.googleapis.com/roblox.open_cloud.assets.v1.Asset"},
                      {"assetId", o.plan.numeric_asset_id ? json(std::stoll(o.asset_id)) : json(o.asset_id)},
                      {"assetType", "ASSET_TYPE_MODEL"},
                      {"displayName", o.display_name},
                      {"revisionId", "1"}};
  }
  return op;
}

FakeAnswer FakeRoblox::create_asset(const RecordedRequest& r) {
  if (!bearer_valid(r)) return json_answer(401, R"({"code":"UNAUTHENTICATED","message":"Invalid or expired token"})");
  const auto parts = parse_multipart(r.header("Content-Type"), r.body);
  CreatedAsset asset;
  bool has_request = false, has_file = false;
  for (const auto& p : parts) {
    if (p.name == "request") {
      has_request = true;
      asset.request_json = p.content;
    } else if (p.name == "fileContent") {
      has_file = true;
      asset.file_name = p.filename;
      asset.content_type = p.content_type;
      asset.file_bytes = p.content;
    }
  }
  json request = json::parse(asset.request_json, nullptr, false);
  if (!has_request || !has_file || request.is_discarded() || request.value("assetType", "") != "Model")
    return json_answer(400, R"({"code":"INVALID_ARGUMENT","message":"Invalid multipart form"})");
  if (auto refusal = model_file_refusal(parts))
    return json_answer(400, json{{"code", "INVALID_ARGUMENT"}, {"message", *refusal}}.dump());
  std::lock_guard lock(mutex_);
  const std::string id = "op-" + std::to_string(++counter_) + "-" + random_url_token(6);
  asset.operation_id = id;
  created_.push_back(asset);
  operations_[id] = {plan_, 0, std::to_string(next_asset_id_++), request.value("displayName", "")};
  return json_answer(200, operation_json(id, plan_.done_at_creation).dump());
}

FakeAnswer FakeRoblox::get_operation(const RecordedRequest& r) {
  if (!bearer_valid(r)) return json_answer(401, R"({"code":"UNAUTHENTICATED","message":"Invalid or expired token"})");
  const std::string prefix = "/assets/v1/operations/";
  std::string id = r.target.substr(prefix.size());
  std::string decoded;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (id[i] == '%' && i + 2 < id.size()) {
      decoded += static_cast<char>(std::stoi(id.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += id[i];
    }
  }
  std::lock_guard lock(mutex_);
  auto it = operations_.find(decoded);
  if (it == operations_.end()) return json_answer(404, R"({"code":"NOT_FOUND","message":"Operation not found"})");
  const bool done = it->second.plan.done_at_creation || ++it->second.polls >= it->second.plan.done_after_polls;
  return json_answer(200, operation_json(decoded, done).dump());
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

void FakeRoblox::issue_access_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  access_tokens_.insert(token);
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
  a.headers = {
      {"Location", param("redirect_uri") + "?code=" + form_encode(code) + "&state=" + form_encode(param("state"))}};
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
    if (grant == codes_.end())
      return json_answer(400, R"({"error":"invalid_grant","error_description":"Invalid code"})");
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

std::string FakeRoblox::callback_query_for(const std::string& auth_url) const {
  boost::asio::io_context io;
  HttpClientOptions options;
  options.ca_file = ca_file();
  HttpClient client(io.get_executor(), options);
  HttpRequest r;
  r.url = auth_url;
  r.follow_redirects = false;
  auto future = boost::asio::co_spawn(io, client.send(r), boost::asio::use_future);
  io.run();
  for (const auto& [k, v] : future.get().headers)
    if (k == "Location") return v.substr(v.find('?') + 1);
  return "";
}

}  // namespace bridge::testing
