#include "server/focus_route.hpp"

#include "server/service_state.hpp"

namespace bridge {

boost::asio::awaitable<Response> focus_bridge(ServiceState& state, const Request&) {
  if (WindowPort* window = state.window.load()) window->post_bring_to_front();
  co_return json_response({{"success", true}});
}

}  // namespace bridge
