#include "server/http/focus_route.hpp"

#include "server/window_port.hpp"

namespace bridge {

boost::asio::awaitable<Response> focus_bridge(WindowLink& window, const Request&) {
  window.bring_to_front();
  co_return json_response({{"success", true}});
}

}  // namespace bridge
