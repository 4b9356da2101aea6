#include "server/http/request_guard.hpp"

#include "server/http/cors.hpp"
#include "server/text.hpp"

namespace bridge {

bool is_own_host(std::string_view host, int port) {
  const std::string h = ascii_lower(trim(host));
  const auto colon = h.rfind(':');
  if (colon == std::string::npos || h.substr(colon + 1) != std::to_string(port)) return false;
  const std::string name = h.substr(0, colon);
  return name == "127.0.0.1" || name == "localhost";
}

bool is_state_changing(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

std::optional<std::string> cross_site_refusal(std::optional<std::string_view> origin,
                                              std::optional<std::string_view> fetch_site, const CorsPolicy& policy,
                                              const CrossSiteRefusals& refusals) {
  if (origin) {
    if (policy.allows(*origin)) return std::nullopt;
    return refusals.origin_not_allowed;
  }
  if (!fetch_site) return std::nullopt;
  const std::string site = ascii_lower(trim(*fetch_site));
  if (site == "none" || site == "same-origin") return std::nullopt;
  return refusals.cross_site;
}

std::optional<std::string> guard_refusal(std::string_view method, std::optional<std::string_view> host,
                                         std::optional<std::string_view> origin, int port, const CorsPolicy& policy,
                                         std::optional<std::string_view> fetch_site) {
  if (host && !is_own_host(*host, port))
    return "Host not allowed: requests must address this bridge by 127.0.0.1 or localhost";
  if (is_state_changing(method)) return cross_site_refusal(origin, fetch_site, policy);
  return std::nullopt;
}

bool is_json_content_type(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  return ascii_lower(trim(content_type.substr(0, semicolon))) == "application/json";
}

}  // namespace bridge
