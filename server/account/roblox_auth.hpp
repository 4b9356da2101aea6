#pragma once
// The bridge as an OAuth client of Roblox: its client authentication, keeping the
// access token fresh.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/http/http_app.hpp"
#include "server/outbound/http_client.hpp"

namespace bridge {

struct ServiceState;
struct Settings;

// "Basic " + Base64(client_id ":" client_secret).
std::string get_auth_header(const Settings& settings);

// A form POST to one of Roblox's OAuth endpoints, authenticated as the client.
HttpRequest client_form_post(const std::string& url, const Settings& settings, std::string form);

// One refresh grant; true when the store now holds fresh tokens. Requests that need a
// refresh while one is under way share it.
boost::asio::awaitable<bool> refresh_access_token(ServiceState& state);

// The access token to use now, refreshed first when it expires within 60 s; nothing
// when there is no account or the refresh failed.
boost::asio::awaitable<std::optional<std::string>> get_valid_access_token(ServiceState& state);

}  // namespace bridge
