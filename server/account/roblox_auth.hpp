#pragma once
// The bridge as an OAuth client of Roblox: its client authentication.
#include <string>

#include "server/outbound/http_client.hpp"

namespace bridge {

struct Settings;

// "Basic " + Base64(client_id ":" client_secret).
std::string get_auth_header(const Settings& settings);

// A form POST to one of Roblox's OAuth endpoints, authenticated as the client.
HttpRequest client_form_post(const std::string& url, const Settings& settings, std::string form);

}  // namespace bridge
