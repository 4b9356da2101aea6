#include "server/http/http_app.hpp"

#include <algorithm>

#include "server/http/request_guard.hpp"
#include "server/json_nesting.hpp"
#include "server/log_text.hpp"
#include "server/text.hpp"

namespace bridge {
namespace asio = boost::asio;
using nlohmann::ordered_json;

namespace {

// Matches `path` against an exact pattern or one ending in a "{name}" segment.
bool match_pattern(const std::string& pattern, const std::string& path, std::map<std::string, std::string>& params) {
  const auto brace = pattern.find('{');
  if (brace == std::string::npos) return pattern == path;
  const std::string prefix = pattern.substr(0, brace);
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = path.substr(prefix.size());
  if (rest.find('/') != std::string::npos) return false;
  params[pattern.substr(brace + 1, pattern.size() - brace - 2)] = rest;
  return true;
}

// A route that changes state or spends the account serves only the web app's pages.
std::optional<std::string> route_refusal(const RouteRules& rules, const std::optional<std::string>& origin,
                                         std::optional<std::string_view> fetch_site, const CorsPolicy& cors) {
  const auto origin_view = origin ? std::optional<std::string_view>(*origin) : std::nullopt;
  if (rules.changes_state) return cross_site_refusal(origin_view, fetch_site, cors);
  if (rules.uses_account) return cross_site_refusal(origin_view, fetch_site, cors, ACCOUNT_USE_REFUSALS);
  return std::nullopt;
}

Response validation_response(const std::vector<ValidationIssue>& issues) {
  ordered_json detail = ordered_json::array();
  for (const auto& issue : issues) detail.push_back({{"loc", issue.loc}, {"msg", issue.msg}, {"type", issue.type}});
  return json_response({{"detail", detail}}, 422);
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::size_t Request::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [key, value] : headers) count += iequals(key, name) ? 1 : 0;
  return count;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& [key, value] : query)
    if (key == name) found = value;
  return found;
}

Response json_response(const ordered_json& value, unsigned status) {
  Response r;
  r.status = status;
  r.body = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  return r;
}

Response detail_response(unsigned status, std::string_view detail) {
  return json_response({{"detail", std::string(detail)}}, status);
}

std::vector<std::string> required_queries(const Request& request, const std::vector<std::string>& names) {
  std::vector<std::string> values;
  std::vector<ValidationIssue> issues;
  for (const auto& name : names) {
    auto value = request.query_param(name);
    if (!value) issues.push_back({{"query", name}, "Field required", "missing"});
    values.push_back(value.value_or(""));
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
  return values;
}

nlohmann::json json_object_body(const Request& request) {
  const auto content_type = request.header("Content-Type");
  if (!content_type || !is_json_content_type(*content_type))
    throw ValidationError({{{"body"}, "Content-Type must be application/json", "content_type"}});
  nlohmann::json body = parse_json_bounded<nlohmann::json>(request.body);
  if (body.is_discarded()) throw ValidationError({{{"body"}, "Body is not valid JSON", "json_invalid"}});
  if (!body.is_object()) throw ValidationError({{{"body"}, "Body must be a JSON object", "model_attributes_type"}});
  return body;
}

void add_cors_headers(const CorsPolicy& policy, const std::optional<std::string>& origin, Response& response) {
  if (!origin) return;
  for (auto& header : cors_answer_headers(policy, *origin)) response.headers.push_back(std::move(header));
}

void App::add_route(std::string method, std::string pattern, Handler handler, RouteRules rules) {
  routes_.push_back({std::move(method), std::move(pattern), std::move(handler), rules});
}

asio::awaitable<Response> App::dispatch(RequestChecks checks, Request request) const {
  const auto origin_header = request.header("Origin");
  const std::optional<std::string> origin =
      origin_header ? std::optional<std::string>(std::string(*origin_header)) : std::nullopt;

  // Two of either leave it open which one a check saw and which one a peer acts on.
  for (const char* once : {"Host", "Origin"}) {
    if (request.header_count(once) > 1) {
      Response r = detail_response(400, std::string("Malformed request: more than one ") + once + " header");
      r.close_connection = true;
      co_return r;
    }
  }
  if (request.version >= 11 && !request.header("Host")) {
    Response r = detail_response(400, "Missing Host header");
    r.close_connection = true;
    add_cors_headers(checks.cors, origin, r);
    co_return r;
  }
  // An absolute-form target names the host itself, in place of the Host header.
  const auto host = request.authority ? std::optional<std::string_view>(*request.authority) : request.header("Host");
  const auto fetch_site = request.header("Sec-Fetch-Site");
  if (auto refusal = guard_refusal(request.method, host, origin, checks.port, checks.cors, fetch_site)) {
    Response r = detail_response(403, *refusal);
    add_cors_headers(checks.cors, origin, r);
    co_return r;
  }

  // CORS preflight: answered here, never reaches a route.
  if (request.method == "OPTIONS" && origin && request.header("Access-Control-Request-Method")) {
    const auto requested = request.header("Access-Control-Request-Headers").value_or("");
    PreflightAnswer preflight = cors_preflight(checks.cors, *origin, requested);
    Response r;
    if (preflight.allowed) {
      r.content_type = "text/plain; charset=utf-8";
      r.body = "OK";
    } else {
      r = detail_response(400, "Disallowed CORS origin");
    }
    r.headers = std::move(preflight.headers);
    co_return r;
  }

  const Route* route = nullptr;
  std::vector<std::string> allowed_methods;
  for (const auto& candidate : routes_) {
    std::map<std::string, std::string> params;
    if (!match_pattern(candidate.pattern, request.path, params)) continue;
    allowed_methods.push_back(candidate.method);
    const bool method_matches =
        candidate.method == request.method || (candidate.method == "GET" && request.method == "HEAD");
    if (method_matches && !route) {
      route = &candidate;
      request.path_params = std::move(params);
    }
  }

  Response response;
  if (!route && allowed_methods.empty()) {
    response = detail_response(404, "Not Found");
  } else if (!route) {
    response = detail_response(405, "Method Not Allowed");
    std::string allow;
    for (const auto& m : allowed_methods) allow += (allow.empty() ? "" : ", ") + m;
    response.headers.emplace_back("Allow", allow);
  } else if (auto refusal = route_refusal(route->rules, origin, fetch_site, checks.cors)) {
    response = detail_response(403, *refusal);
  } else {
    if (route->rules.watches_caller) request.caller->arm();
    try {
      response = co_await route->handler(request);
    } catch (const HttpError& e) {
      response = detail_response(e.status, e.what());
      response.headers = e.headers;
    } catch (const ValidationError& e) {
      response = validation_response(e.issues);
    } catch (const std::exception& e) {
      // The failure goes to the log, never to the client; the service keeps serving.
      checks.log("Exception in " + log_text(request.method + " " + request.path) + ": " + log_text(e.what()));
      response = detail_response(500, "Internal Server Error");
    }
  }
  add_cors_headers(checks.cors, origin, response);
  co_return response;
}

}  // namespace bridge
