#pragma once
// POST /focus: the web app asks for the bridge's window.
#include <boost/asio/awaitable.hpp>

#include "server/http/http_app.hpp"

namespace bridge {

struct ServiceState;

// Asks the window to come forward and answers at once; never waits for the window.
boost::asio::awaitable<Response> focus_bridge(ServiceState& state, const Request& request);

}  // namespace bridge
