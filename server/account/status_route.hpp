#pragma once
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "server/http/http_app.hpp"

namespace bridge {

struct ServiceState;
class TokenStore;

// The body of GET /status, read from memory only.
nlohmann::ordered_json status_body(const TokenStore& tokens);

boost::asio::awaitable<Response> status(ServiceState& state, const Request& request);

}  // namespace bridge
