#pragma once
// POST /focus: the web app asks for the bridge's window.
#include <boost/asio/awaitable.hpp>

#include "server/http/http_app.hpp"

namespace bridge {

class WindowLink;

// Asks the window to come forward and answers at once; never waits for the window.
boost::asio::awaitable<Response> focus_bridge(WindowLink& window, const Request& request);

}  // namespace bridge
