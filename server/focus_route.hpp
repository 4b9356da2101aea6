#pragma once
// POST /focus: the web app asks for the bridge's window.
#include <atomic>

#include <boost/asio/awaitable.hpp>

#include "server/http/http_app.hpp"

namespace bridge {

struct ServiceState;
class WindowPort;

// Posts one task that brings the window forward, unless one is still waiting on the
// window thread: a flood of requests costs the window one task, not one each.
void request_focus(std::atomic<bool>& pending, WindowPort& window);

// Asks the window to come forward and answers at once; never waits for the window.
boost::asio::awaitable<Response> focus_bridge(ServiceState& state, const Request& request);

}  // namespace bridge
