#include "server/account/account.hpp"

#include <nlohmann/json.hpp>

#include "server/account/roblox_auth.hpp"
#include "server/http/http_app.hpp"
#include "server/log_text.hpp"
#include "server/loop_event.hpp"
#include "server/outbound/outbound_client.hpp"
#include "server/roblox/roblox_call.hpp"
#include "server/roblox/roblox_error.hpp"
#include "server/roblox/roblox_paths.hpp"
#include "server/roblox/token_answer.hpp"
#include "server/service/service_frame.hpp"
#include "server/text.hpp"

namespace bridge {
namespace asio = boost::asio;
using nlohmann::json;

// One refresh that concurrent requests share, so a rotated refresh token is spent once.
struct Account::RefreshInFlight {
  LoopEvent finished;
  bool result = false;
  std::exception_ptr error;
};

asio::awaitable<bool> Account::refresh_once() {
  const auto tokens = tokens_.snapshot();
  if (!tokens || !tokens->refresh_token || tokens->refresh_token->empty()) co_return false;
  const auto generation = tokens_.generation();

  const Settings& settings = frame_.settings();
  auto client = outbound_.get();
  HttpRequest request =
      client_form_post(oauth_token_url(settings.api_host), settings,
                       form_encode_pairs({{"grant_type", "refresh_token"}, {"refresh_token", *tokens->refresh_token}}));
  HttpResponse answer;
  json body;
  try {
    answer = co_await send_to_roblox(*client, std::move(request), "token refresh answer");
    if (answer.status == 200) body = parse_roblox_json(answer.body, "token refresh answer");
  } catch (const RobloxAnswerError& e) {
    frame_.log("[Token] Refresh failed: " + log_text(e.what()));
    throw HttpError(502, e.what());
  }
  if (answer.status == 400 || answer.status == 401) {
    // Spent, expired or revoked (the user removed the app at Roblox): final. A store
    // that moved on meanwhile (another sign-in) is left alone.
    frame_.log("[Token] Refresh refused: " + std::to_string(answer.status) + " " +
               log_text(oauth_error_text(answer.body)) + "; sign in again");
    tokens_.clear_if(generation);
    co_return false;
  }
  if (answer.status != 200) {
    frame_.log("[Token] Refresh failed: " + std::to_string(answer.status) + " " + log_text(answer.body));
    co_return false;
  }
  // The whole update is built before the store is touched; a bad answer changes nothing.
  TokenAnswer fresh = read_token_answer(body, "token refresh answer", tokens->refresh_token);
  const double expires_at = frame_.now() + fresh.expires_in;
  // A disconnect or another account that came in meanwhile wins over this late answer.
  if (!tokens_.replace_tokens_if(generation, std::move(fresh.access_token), std::move(fresh.refresh_token), expires_at))
    co_return false;
  frame_.log("[Token] Refreshed. Expires in " + fresh.expires_in_text + "s");
  co_return true;
}

asio::awaitable<bool> Account::refresh_access_token() {
  if (auto flight = refresh_in_flight_) {
    co_await flight->finished.wait();
    if (flight->error) std::rethrow_exception(flight->error);
    co_return flight->result;
  }
  auto flight = std::make_shared<RefreshInFlight>();
  refresh_in_flight_ = flight;
  try {
    flight->result = co_await refresh_once();
  } catch (...) {
    flight->error = std::current_exception();
  }
  refresh_in_flight_.reset();
  flight->finished.set();
  if (flight->error) std::rethrow_exception(flight->error);
  co_return flight->result;
}

asio::awaitable<std::optional<std::string>> Account::valid_access_token() {
  const auto tokens = tokens_.snapshot();
  if (!tokens || tokens->access_token.empty()) co_return std::nullopt;
  if (tokens->expires_at < frame_.now() + 60) {
    const bool refreshed = co_await refresh_access_token();
    if (!refreshed) co_return std::nullopt;
    const auto fresh = tokens_.snapshot();
    if (!fresh || fresh->access_token.empty()) co_return std::nullopt;
    co_return fresh->access_token;
  }
  co_return tokens->access_token;
}

asio::awaitable<TokenRenewal> Account::renew_rejected_token(const std::string& rejected) {
  const auto generation = tokens_.generation();
  const auto tokens = tokens_.snapshot();
  if (!tokens || tokens->access_token.empty()) co_return TokenRenewal{std::nullopt, true};
  // Refreshed meanwhile by another request: the new token gets its own try.
  if (tokens->access_token != rejected) co_return TokenRenewal{tokens->access_token, false};
  if (!tokens->refresh_token || tokens->refresh_token->empty()) {
    // Nothing to renew it with: the session is over at Roblox, as after a refused refresh.
    frame_.log("[Token] Roblox refused the access token and no refresh token is held; sign in again");
    tokens_.clear_if(generation);
    co_return TokenRenewal{std::nullopt, true};
  }
  const bool refreshed = co_await refresh_access_token();
  const auto after = tokens_.snapshot();
  if (!after || after->access_token.empty()) co_return TokenRenewal{std::nullopt, true};
  if (!refreshed || after->access_token == rejected) co_return TokenRenewal{std::nullopt, false};
  co_return TokenRenewal{after->access_token, false};
}

}  // namespace bridge
