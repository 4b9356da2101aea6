#include "server/focus_route.hpp"

#include "server/service_state.hpp"

namespace bridge {

void request_focus(std::atomic<bool>& pending, WindowPort& window) {
  if (pending.exchange(true)) return;
  window.post([&pending, &window] {
    // Cleared before the window comes forward, so a request from now on is not lost.
    pending.store(false);
    window.post_bring_to_front();
  });
}

boost::asio::awaitable<Response> focus_bridge(ServiceState& state, const Request&) {
  if (WindowPort* window = state.window.load()) request_focus(state.focus_pending, *window);
  co_return json_response({{"success", true}});
}

}  // namespace bridge
