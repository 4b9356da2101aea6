#include "server/account/roblox_auth.hpp"

#include "server/settings.hpp"
#include "server/text.hpp"

namespace bridge {

std::string get_auth_header(const Settings& settings) {
  return "Basic " + base64_standard(settings.client_id + ":" + settings.client_secret);
}

HttpRequest client_form_post(const std::string& url, const Settings& settings, std::string form) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  if (settings.public_client()) {
    form += (form.empty() ? "" : "&") + form_encode_pairs({{"client_id", settings.client_id}});
  } else {
    r.headers.insert(r.headers.begin(), {"Authorization", get_auth_header(settings)});
  }
  r.body = std::move(form);
  return r;
}

std::string client_mode_line(const Settings& settings) {
  if (settings.client_id.empty()) return {};
  if (settings.public_client()) return "[OAuth] Public client " + settings.client_id + ": PKCE, no client secret";
  return "[OAuth] Confidential client " + settings.client_id + ": client secret set";
}

}  // namespace bridge
