#pragma once
// The bridge as an OAuth client of Roblox: confidential, with the client secret in an
// HTTP Basic header, or public (no secret: an installed program cannot keep one),
// with its client id in the form and PKCE alone proving the sign-in.
#include <string>

#include "server/outbound/http_client.hpp"

namespace bridge {

struct Settings;

// "Basic " + Base64(client_id ":" client_secret).
std::string get_auth_header(const Settings& settings);

// A form POST to one of Roblox's OAuth endpoints, authenticated as the client: the
// Basic header when there is a secret, else `client_id` added to the form.
HttpRequest client_form_post(const std::string& url, const Settings& settings, std::string form);

// The start-up line saying how the bridge signs in to Roblox; never shows the secret.
std::string client_mode_line(const Settings& settings);

}  // namespace bridge
