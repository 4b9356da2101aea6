#pragma once
// Refusals that protect the loopback service from web pages: DNS rebinding (Host),
// cross-site requests that change state (Origin), and JSON bodies sent as "simple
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

// For a request that changes state: refused when its Origin is not allowed, or, with no
// Origin, when the browser marks it as sent from another site (Sec-Fetch-Site other
// than "none" or "same-origin"; an <img> or a link sends no Origin). Tools that send
// neither header pass.
std::optional<std::string> cross_site_refusal(std::optional<std::string_view> origin,
                                              std::optional<std::string_view> fetch_site, const CorsPolicy& policy);

// The 403 sentence for a request that must not be served, or nothing when it may pass.
std::optional<std::string> guard_refusal(std::string_view method, std::optional<std::string_view> host,
                                         std::optional<std::string_view> origin, int port, const CorsPolicy& policy,
                                         std::optional<std::string_view> fetch_site = std::nullopt);

// application/json with or without parameters such as charset.
bool is_json_content_type(std::string_view content_type);

}  // namespace bridge
