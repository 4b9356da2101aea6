#include "server/account/status_route.hpp"

#include "server/service_state.hpp"

namespace bridge {

nlohmann::ordered_json status_body(const TokenStore& tokens) {
  const auto snapshot = tokens.snapshot();
  const bool connected = snapshot && !snapshot->access_token.empty();
  nlohmann::ordered_json user_info = nullptr;
  if (snapshot && snapshot->user_info) user_info = user_info_json(*snapshot->user_info);
  return {{"status", "ok"},
          {"service", SERVICE_NAME},
          {"version", SERVICE_VERSION},
          {"connected", connected},
          {"user_info", user_info}};
}

boost::asio::awaitable<Response> status(ServiceState& state, const Request&) {
  co_return json_response(status_body(state.user_tokens));
}

}  // namespace bridge
