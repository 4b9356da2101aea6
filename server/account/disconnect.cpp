#include "server/account/disconnect.hpp"

#include "server/account/roblox_auth.hpp"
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
      co_await client->send(std::move(request));
    } catch (const std::exception& e) {
      state.log(std::string("[OAuth] Token revocation failed: ") + e.what());
    }
  }
  state.user_tokens.clear();
  state.log("[OAuth] Disconnected");
  co_return json_response({{"success", true}});
}

}  // namespace bridge
