#include "server/account/disconnect.hpp"

#include "server/account/roblox_auth.hpp"
#include "server/roblox/roblox_call.hpp"
#include "server/service_state.hpp"
#include "server/text.hpp"

namespace bridge {
namespace asio = boost::asio;

asio::awaitable<Response> disconnect(ServiceState& state, const Request&) {
  const auto tokens = state.user_tokens.snapshot();
  if (tokens && !tokens->access_token.empty()) {
    try {
      auto client = state.get_http_client();
      HttpRequest request = client_form_post(state.settings.revoke_url(), state.settings,
                                             form_encode_pairs({{"token", tokens->access_token}}));
      co_await send_to_roblox(*client, std::move(request), "revocation answer");
    } catch (const std::exception& e) {
      state.log("[OAuth] Token revocation failed: " + text_excerpt(e.what()));
    }
  }
  state.user_tokens.clear();
  state.log("[OAuth] Disconnected");
  co_return json_response({{"success", true}});
}

}  // namespace bridge
