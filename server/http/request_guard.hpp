#pragma once
// Refusals that protect the loopback service from web pages: DNS rebinding (Host),
// cross-site requests that change state or spend the account (Origin, Sec-Fetch-Site),
// and JSON bodies sent as "simple
// requests" that skip the CORS preflight (Content-Type).
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

class CorsPolicy;

// True when a Host header names this service: 127.0.0.1:<port> or localhost:<port>.
bool is_own_host(std::string_view host, int port);

// Methods that may change state: everything but GET, HEAD and OPTIONS.
bool is_state_changing(std::string_view method);

inline constexpr const char* STATE_CHANGE_REFUSAL =
    "Origin not allowed: cross-site requests that change state are refused";

inline constexpr const char* CROSS_SITE_REFUSAL =
    "Cross-site request refused: requests that change state must come from the web app";

inline constexpr const char* ACCOUNT_ORIGIN_REFUSAL =
    "Origin not allowed: cross-site requests that use the Roblox account are refused";

inline constexpr const char* ACCOUNT_CROSS_SITE_REFUSAL =
    "Cross-site request refused: requests that use the Roblox account must come from the web app";

// The sentences of a refusal: for an Origin that CORS does not allow, and for a request
// that the browser marks as sent from another site.
struct CrossSiteRefusals {
  const char* origin_not_allowed;
  const char* cross_site;
};
inline constexpr CrossSiteRefusals STATE_CHANGE_REFUSALS{STATE_CHANGE_REFUSAL, CROSS_SITE_REFUSAL};
inline constexpr CrossSiteRefusals ACCOUNT_USE_REFUSALS{ACCOUNT_ORIGIN_REFUSAL, ACCOUNT_CROSS_SITE_REFUSAL};

// For a request that changes state or spends the user's account: refused when its
// Origin is not allowed, or, with no Origin, when the browser marks it as sent from
// another site (Sec-Fetch-Site other than "none" or "same-origin"; an <img> or a link
// sends no Origin). Tools that send neither header pass, and so do the web app's own
// requests, whose allowed Origin is what counts.
std::optional<std::string> cross_site_refusal(std::optional<std::string_view> origin,
                                              std::optional<std::string_view> fetch_site, const CorsPolicy& policy,
                                              const CrossSiteRefusals& refusals = STATE_CHANGE_REFUSALS);

// The 403 sentence for a request that must not be served, or nothing when it may pass.
std::optional<std::string> guard_refusal(std::string_view method, std::optional<std::string_view> host,
                                         std::optional<std::string_view> origin, int port, const CorsPolicy& policy,
                                         std::optional<std::string_view> fetch_site = std::nullopt);

// application/json with or without parameters such as charset.
bool is_json_content_type(std::string_view content_type);

}  // namespace bridge
