#include "server/account/roblox_auth.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "server/log/log.hpp"
#include "server/roblox/roblox_call.hpp"
#include "server/service_state.hpp"
#include "server/text.hpp"

namespace bridge {
namespace asio = boost::asio;
using nlohmann::json;

std::string get_auth_header(const Settings& settings) {
  return "Basic " + base64_standard(settings.client_id + ":" + settings.client_secret);
}

HttpRequest client_form_post(const std::string& url, const Settings& settings, std::string form) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Authorization", get_auth_header(settings)}, {"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = std::move(form);
  return r;
}

namespace {

asio::awaitable<bool> refresh_once(ServiceState& state) {
  const auto tokens = state.user_tokens.snapshot();
  if (!tokens || !tokens->refresh_token || tokens->refresh_token->empty()) co_return false;
  const auto generation = state.user_tokens.generation();

  auto client = state.get_http_client();
  HttpRequest request =
      client_form_post(state.settings.token_url(), state.settings,
                       form_encode_pairs({{"grant_type", "refresh_token"}, {"refresh_token", *tokens->refresh_token}}));
  HttpResponse answer;
  json body;
  try {
    answer = co_await send_to_roblox(*client, std::move(request), "token refresh answer");
    if (answer.status == 200) body = parse_roblox_json(answer.body, "token refresh answer");
  } catch (const RobloxAnswerError& e) {
    state.log(std::string("[Token] Refresh failed: ") + e.what());
    throw HttpError(502, e.what());
  }
  if (answer.status != 200) {
    state.log("[Token] Refresh failed: " + std::to_string(answer.status) + " " + text_excerpt(answer.body));
    co_return false;
  }
  // The whole update is built before the store is touched; a bad answer changes nothing.
  if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string())
    throw std::runtime_error("Token refresh answer has no access_token");
  json expires_in = body.value("expires_in", json(900));
  if (!expires_in.is_number()) throw std::runtime_error("Token refresh answer has an expires_in that is not a number");
  std::optional<std::string> refresh_token = tokens->refresh_token;
  if (auto it = body.find("refresh_token"); it != body.end())
    refresh_token = it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
  const double expires_at = state.now() + expires_in.get<double>();
  // A disconnect or another account that came in meanwhile wins over this late answer.
  if (!state.user_tokens.replace_tokens_if(generation, body["access_token"].get<std::string>(), refresh_token,
                                           expires_at))
    co_return false;
  state.log("[Token] Refreshed. Expires in " + expires_in.dump() + "s");
  co_return true;
}

}  // namespace

asio::awaitable<bool> refresh_access_token(ServiceState& state) {
  if (auto flight = state.refresh_in_flight) {
    if (!flight->finished) co_await flight->done.async_wait(asio::as_tuple(asio::use_awaitable));
    if (flight->error) std::rethrow_exception(flight->error);
    co_return flight->result;
  }
  auto flight = std::make_shared<RefreshInFlight>(state.io.get_executor());
  state.refresh_in_flight = flight;
  try {
    flight->result = co_await refresh_once(state);
  } catch (...) {
    flight->error = std::current_exception();
  }
  flight->finished = true;
  state.refresh_in_flight.reset();
  flight->done.cancel();
  if (flight->error) std::rethrow_exception(flight->error);
  co_return flight->result;
}

asio::awaitable<std::optional<std::string>> get_valid_access_token(ServiceState& state) {
  const auto tokens = state.user_tokens.snapshot();
  if (!tokens || tokens->access_token.empty()) co_return std::nullopt;
  if (tokens->expires_at < state.now() + 60) {
    const bool refreshed = co_await refresh_access_token(state);
    if (!refreshed) co_return std::nullopt;
    const auto fresh = state.user_tokens.snapshot();
    if (!fresh || fresh->access_token.empty()) co_return std::nullopt;
    co_return fresh->access_token;
  }
  co_return tokens->access_token;
}

}  // namespace bridge
