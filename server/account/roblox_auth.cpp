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
  r.headers = {{"Authorization", get_auth_header(settings)}, {"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = std::move(form);
  return r;
}

}  // namespace bridge
