#pragma once
// POST /disconnect: revokes the authorization at Roblox (best effort) and forgets the account.
#include <boost/asio/awaitable.hpp>

#include "server/http/http_app.hpp"

namespace bridge {

class Account;
class ServiceFrame;
class OutboundClient;

boost::asio::awaitable<Response> disconnect(Account& account, const ServiceFrame& frame, OutboundClient& outbound,
                                            const Request& request);

}  // namespace bridge
