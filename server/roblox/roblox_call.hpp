#pragma once
// One request to a Roblox API, its answer bounded before it is buffered.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/outbound/http_client.hpp"
#include "server/roblox/roblox_answer.hpp"

namespace bridge {

// Sends `request` with its answer limited to MAX_ROBLOX_ANSWER_BYTES; a longer answer
// throws RobloxAnswerError naming `what` ("token answer", ...). Transport failures
// throw TransportError as usual.
boost::asio::awaitable<HttpResponse> send_to_roblox(HttpClient& client, HttpRequest request, std::string what);

// The limit put on a request that is sent some other way (the creation's retry loop).
void bound_roblox_answer(HttpRequest& request);

}  // namespace bridge
