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
  server_.on("GET", "/assets/v1/assets/*", [this](const RecordedRequest& r) { return get_asset(r); });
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

namespace {

// errors.md, "Gateway errors": authentication failures before the API itself.
FakeAnswer gateway_refusal(unsigned status, const std::string& message) {
  return json_answer(status, json{{"errors", json::array({{{"code", 0}, {"message", message}}})}}.dump());
}

// errors.md, "Open Cloud v1": {"code", "message"} with the documented codes.
FakeAnswer v1_refusal(unsigned status, const std::string& code, const std::string& message) {
  return json_answer(status, json{{"code", code}, {"message", message}}.dump());
}

// RFC 6749 section 5.2: the token endpoint's error body.
FakeAnswer oauth_refusal(unsigned status, const std::string& error, const std::string& description) {
  return json_answer(status, json{{"error", error}, {"error_description", description}}.dump());
}

std::string percent_decoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

bool has_scope(const std::string& scopes, const std::string& scope) {
  return (" " + scopes + " ").find(" " + scope + " ") != std::string::npos;
}

}  // namespace

bool FakeRoblox::token_alive(const std::map<std::string, std::size_t>& tokens, const std::string& token) const {
  const auto it = tokens.find(token);
  return it != tokens.end() && !sessions_[it->second].ended;
}

std::optional<FakeAnswer> FakeRoblox::refuse_bearer(const RecordedRequest& r, const std::string& scope) const {
  const std::string auth = r.header("Authorization");
  const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
  std::lock_guard lock(mutex_);
  // oauth2-reference.md: an access token works until it expires or the user revokes
  // the authorization.
  if (!token_alive(access_tokens_, token)) return gateway_refusal(401, "Invalid OAuth token");
  // v1.json: each Assets call names the scope it needs; errors.md: INSUFFICIENT_SCOPE.
  if (!scope.empty() && !has_scope(sessions_[access_tokens_.at(token)].scope, scope))
    return v1_refusal(403, "INSUFFICIENT_SCOPE", "The request requires higher privileges than provided by the token.");
  return std::nullopt;
}

json FakeRoblox::asset_json(const std::string& operation_id) const {
  const Operation& o = operations_.at(operation_id);
  json asset = {{"@type", "type.googleapis.com/roblox.open_cloud.assets.v1.Asset"},
                {"path", "assets/" + o.asset_id},
                {"assetId", o.plan.numeric_asset_id ? json(std::stoll(o.asset_id)) : json(o.asset_id)},
                {"assetType", "ASSET_TYPE_MODEL"},
                {"displayName", o.display_name},
                {"revisionId", "1"}};
  // v1.json, ModerationResult: "Reviewing", "Rejected" or "Approved" (usage-assets.md's
  // example spells them MODERATION_STATE_*).
  if (!o.moderation.empty()) asset["moderationResult"] = {{"moderationState", o.moderation}};
  return asset;
}

json FakeRoblox::operation_json(const std::string& id, bool done) {
  // v1.json, Operation: path, done, and once done either error (Status) or response (Asset).
  json op = {{"path", "operations/" + id}, {"operationId", id}, {"done", done}};
  if (!done) return op;
  const Operation& o = operations_.at(id);
  if (o.plan.error) {
    op["error"] = *o.plan.error;
  } else if (o.plan.no_asset_id) {
    op["response"] = json::object();
  } else {
    op["response"] = asset_json(id);
  }
  return op;
}

FakeAnswer FakeRoblox::create_asset(const RecordedRequest& r) {
  // v1.json, Create Asset: scopes asset:read and asset:write.
  if (auto refusal = refuse_bearer(r, "asset:write")) return *refusal;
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
  // v1.json: request and fileContent are required; errors.md: INVALID_ARGUMENT.
  if (!has_request || !has_file || request.is_discarded() || request.value("assetType", "") != "Model")
    return v1_refusal(400, "INVALID_ARGUMENT", "Invalid multipart form");
  if (auto refusal = model_file_refusal(parts)) return v1_refusal(400, "INVALID_ARGUMENT", *refusal);
  std::lock_guard lock(mutex_);
  const std::string id = "op-" + std::to_string(++counter_) + "-" + random_url_token(6);
  asset.operation_id = id;
  created_.push_back(asset);
  operations_[id] = {plan_, 0, std::to_string(next_asset_id_++), request.value("displayName", ""), plan_.moderation};
  return json_answer(200, operation_json(id, plan_.done_at_creation).dump());
}

FakeAnswer FakeRoblox::get_operation(const RecordedRequest& r) {
  // v1.json, Get Operation: scope asset:read.
  if (auto refusal = refuse_bearer(r, "asset:read")) return *refusal;
  const std::string prefix = "/assets/v1/operations/";
  const std::string decoded = percent_decoded(r.target.substr(prefix.size()));
  std::lock_guard lock(mutex_);
  auto it = operations_.find(decoded);
  if (it == operations_.end()) return v1_refusal(404, "NOT_FOUND", "Operation not found");
  const bool done = it->second.plan.done_at_creation || ++it->second.polls >= it->second.plan.done_after_polls;
  return json_answer(200, operation_json(decoded, done).dump());
}

FakeAnswer FakeRoblox::get_asset(const RecordedRequest& r) {
  // v1.json, Get Asset: scope asset:read; 404 "Asset doesn't exist."
  if (auto refusal = refuse_bearer(r, "asset:read")) return *refusal;
  std::string id = percent_decoded(r.target.substr(std::string("/assets/v1/assets/").size()));
  id = id.substr(0, id.find('?'));
  std::lock_guard lock(mutex_);
  for (const auto& [operation_id, o] : operations_)
    if (o.asset_id == id) return json_answer(200, asset_json(operation_id).dump());
  return v1_refusal(404, "NOT_FOUND", "Asset doesn't exist.");
}

void FakeRoblox::set_claims(json claims) {
  std::lock_guard lock(mutex_);
  claims_ = std::move(claims);
}

void FakeRoblox::set_moderation(const std::string& asset_id, std::string state) {
  std::lock_guard lock(mutex_);
  for (auto& [id, o] : operations_)
    if (o.asset_id == asset_id) o.moderation = state;
}

std::string FakeRoblox::asset_id_of(const std::string& operation_id) const {
  std::lock_guard lock(mutex_);
  const auto it = operations_.find(operation_id);
  return it == operations_.end() ? "" : it->second.asset_id;
}

bool FakeRoblox::access_token_valid(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return token_alive(access_tokens_, token);
}

bool FakeRoblox::refresh_token_valid(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return token_alive(refresh_tokens_, token);
}

std::vector<std::string> FakeRoblox::revoke_requests() const {
  std::lock_guard lock(mutex_);
  return revoke_requests_;
}

std::size_t FakeRoblox::new_session(std::string scope) {
  sessions_.push_back({std::move(scope), false});
  return sessions_.size() - 1;
}

void FakeRoblox::issue_refresh_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  if (!issued_session_ || sessions_[*issued_session_].ended)
    issued_session_ = new_session("openid profile asset:read asset:write");
  refresh_tokens_[token] = *issued_session_;
}

void FakeRoblox::issue_access_token(const std::string& token, std::string scopes) {
  std::lock_guard lock(mutex_);
  if (scopes != "openid profile asset:read asset:write") {
    access_tokens_[token] = new_session(std::move(scopes));
    return;
  }
  if (!issued_session_ || sessions_[*issued_session_].ended) issued_session_ = new_session(std::move(scopes));
  access_tokens_[token] = *issued_session_;
}

void FakeRoblox::end_session_of(const std::string& token) {
  std::lock_guard lock(mutex_);
  for (const auto* tokens : {&access_tokens_, &refresh_tokens_})
    if (auto it = tokens->find(token); it != tokens->end()) sessions_[it->second].ended = true;
}

// oauth2-reference.md, "Token exchange": Basic authentication or id and secret in the
// body; oauth2-develop.md: a public client has no secret and must use PKCE, so it
// names itself by client_id alone.
std::optional<FakeAnswer> FakeRoblox::refuse_client(const RecordedRequest& r,
                                                    const std::map<std::string, std::string>& form) const {
  auto field = [&](const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  const std::string basic = r.header("Authorization");
  if (options_.client_secret.empty()) {
    if (!basic.empty() || form.count("client_secret"))
      return oauth_refusal(401, "invalid_client", "A public client has no client secret");
    if (field("client_id") != options_.client_id) return oauth_refusal(401, "invalid_client", "Unknown client");
    return std::nullopt;
  }
  if (basic == "Basic " + base64_standard(options_.client_id + ":" + options_.client_secret)) return std::nullopt;
  if (basic.empty() && field("client_id") == options_.client_id && field("client_secret") == options_.client_secret)
    return std::nullopt;
  return oauth_refusal(401, "invalid_client", "Client authentication failed");
}

json FakeRoblox::issue_tokens(std::size_t session) {
  const std::string n = std::to_string(++counter_);
  const std::string access = "at-" + n + "-" + random_url_token(12);
  const std::string refresh = "rt-" + n + "-" + random_url_token(12);
  access_tokens_[access] = session;
  refresh_tokens_[refresh] = session;
  return {{"access_token", access},
          {"refresh_token", refresh},
          {"token_type", "Bearer"},
          {"expires_in", options_.access_token_seconds},
          {"scope", sessions_[session].scope}};
}

// The sign-in page: the user is taken to be signed in and consenting at once.
// oauth2-reference.md, "GET v1/authorize": client_id, redirect_uri, scope and
// response_type; oauth2-develop.md: PKCE (S256) and state, required of public clients.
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
    codes_[code] = {param("code_challenge"), param("redirect_uri"), param("scope")};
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
  const auto form = parse_form(r.body);
  if (auto refusal = refuse_client(r, form)) return *refusal;
  auto field = [&](const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  std::lock_guard lock(mutex_);
  if (field("grant_type") == "authorization_code") {
    auto grant = codes_.find(field("code"));
    if (grant == codes_.end()) return oauth_refusal(400, "invalid_grant", "Invalid code");
    const Grant g = grant->second;
    codes_.erase(grant);  // oauth2-reference.md: a code "can only be redeemed once"
    if (g.redirect_uri != field("redirect_uri") || pkce_challenge(field("code_verifier")) != g.code_challenge)
      return oauth_refusal(400, "invalid_grant", "PKCE verification failed");
    return json_answer(200, issue_tokens(new_session(g.scope)).dump());
  }
  if (field("grant_type") == "refresh_token") {
    // oauth2-reference.md: a refresh token "can only be used once"; the answer brings
    // a new one of the same session, which revocation ends.
    const auto it = refresh_tokens_.find(field("refresh_token"));
    if (it == refresh_tokens_.end() || sessions_[it->second].ended)
      return oauth_refusal(400, "invalid_grant", "Refresh token is invalid");
    const std::size_t session = it->second;
    refresh_tokens_.erase(it);
    return json_answer(200, issue_tokens(session).dump());
  }
  return oauth_refusal(400, "unsupported_grant_type", "Unknown grant type");
}

FakeAnswer FakeRoblox::userinfo(const RecordedRequest& r) {
  if (auto refusal = refuse_bearer(r, "")) return json_answer(401, R"({"error":"invalid_token"})");
  std::lock_guard lock(mutex_);
  return json_answer(200, claims_.dump());
}

FakeAnswer FakeRoblox::revoke(const RecordedRequest& r) {
  const auto form = parse_form(r.body);
  if (auto refusal = refuse_client(r, form)) return *refusal;
  std::lock_guard lock(mutex_);
  const auto token = form.find("token");
  if (token != form.end()) {
    revoke_requests_.push_back(token->second);
    // oauth2-reference.md: "Revoke an authorization session using the provided refresh
    // token": the session ends, its access tokens with it. An access token is no
    // refresh token: nothing ends.
    if (auto it = refresh_tokens_.find(token->second); it != refresh_tokens_.end()) sessions_[it->second].ended = true;
  }
  return json_answer(200, "");  // "200 OK with an empty response"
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
