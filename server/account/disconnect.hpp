#pragma once
// POST /disconnect: revokes the access token at Roblox (best effort) and forgets the account.
#include <boost/asio/awaitable.hpp>

#include "server/http/http_app.hpp"

namespace bridge {

struct ServiceState;

boost::asio::awaitable<Response> disconnect(ServiceState& state, const Request& request);

}  // namespace bridge
