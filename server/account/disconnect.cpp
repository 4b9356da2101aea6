#include "server/account/disconnect.hpp"

#include "server/account/account.hpp"
#include "server/account/roblox_auth.hpp"
#include "server/log_text.hpp"
#include "server/outbound/outbound_client.hpp"
#include "server/roblox/roblox_call.hpp"
#include "server/roblox/roblox_paths.hpp"
#include "server/service/service_frame.hpp"
#include "server/text.hpp"

namespace bridge {
namespace asio = boost::asio;

asio::awaitable<Response> disconnect(Account& account, const ServiceFrame& frame, OutboundClient& outbound,
                                     const Request&) {
  const auto tokens = account.tokens().snapshot();
  // Roblox revokes the authorization session by its refresh token; an access token is
  // sent only when no refresh token is held.
  std::string token;
  if (tokens && tokens->refresh_token && !tokens->refresh_token->empty())
    token = *tokens->refresh_token;
  else if (tokens)
    token = tokens->access_token;
  if (!token.empty()) {
    try {
      auto client = outbound.get();
      HttpRequest request = client_form_post(oauth_revoke_url(frame.settings().api_host), frame.settings(),
                                             form_encode_pairs({{"token", token}}));
      co_await send_to_roblox(*client, std::move(request), "revocation answer");
    } catch (const std::exception& e) {
      frame.log("[OAuth] Token revocation failed: " + log_text(e.what()));
    }
  }
  account.tokens().clear();
  frame.log("[OAuth] Disconnected");
  co_return json_response({{"success", true}});
}

}  // namespace bridge
