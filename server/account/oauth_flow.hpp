#pragma once
// Connecting a Roblox account: the authorization URL with PKCE, opening it, and the
// callback that exchanges the code and fills the token store.
#include <functional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "server/http/http_app.hpp"

namespace bridge {

class Account;
class OutboundClient;
class ServiceFrame;
struct Settings;

// `bytes` from a cryptographically secure source, URL-safe Base64 without "=".
std::string random_url_token(std::size_t bytes);

// The S256 challenge of a verifier.
std::string pkce_challenge(const std::string& code_verifier);

// (code verifier of 86 characters, code challenge of 43).
std::pair<std::string, std::string> generate_pkce();

// ROBLOX_AUTH_URL "?" and the form-encoded query, parameters in their fixed order.
std::string authorization_url(const Settings& settings, const std::string& state, const std::string& code_challenge);

boost::asio::awaitable<Response> roblox_authorize(Account& account, const ServiceFrame& frame, const Request& request);
boost::asio::awaitable<Response> connect(Account& account, const ServiceFrame& frame, const Request& request);
// `connected` runs once the token store holds the signed-in account.
boost::asio::awaitable<Response> oauth_callback(Account& account, const ServiceFrame& frame, OutboundClient& outbound,
                                                const Request& request, std::function<void()> connected = {});

}  // namespace bridge
