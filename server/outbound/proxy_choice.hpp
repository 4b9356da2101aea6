#pragma once
// Which proxy an outbound request goes through. The environment's variables come first,
// as libcurl reads them; then the user's system proxy settings (on Windows, Internet
// Options as WinHTTP reports them); else none.
#include <optional>
#include <string>
#include <string_view>

#include "server/platform/proxy_settings.hpp"

namespace bridge {

struct ProxyChoice {
  enum class Kind {
    environment,  // leave it to libcurl, which reads the variables itself
    direct,       // no proxy
    proxy,        // through `proxy`, a URL for CURLOPT_PROXY
    script,       // the system's auto-detection or PAC file decides (after_script)
  };
  Kind kind = Kind::environment;
  std::string proxy;
  bool operator==(const ProxyChoice&) const = default;
};

// libcurl's own rule: no_proxy (or NO_PROXY) matching the URL's host, or a proxy for its
// scheme (http_proxy, https_proxy or HTTPS_PROXY), or all_proxy (or ALL_PROXY); the
// lower-case name first, empty values count as not set.
bool environment_decides(const EnvironmentLookup& environment, std::string_view url);

// The choice for `url`: the environment's when it says anything about it, else the
// system settings' (auto-detection and a PAC file before the fixed proxy, as Windows
// has it), else environment.
ProxyChoice choose_proxy(const EnvironmentLookup& environment, const std::optional<SystemProxySettings>& system,
                         std::string_view url);

// After a script choice: `answer` is the proxy list the script gave for `url` ("" for
// none), or nothing when it could not be found or run; then the fixed proxy applies.
ProxyChoice after_script(const std::optional<std::string>& answer, const SystemProxySettings& system,
                         std::string_view url);

// A no_proxy list as libcurl matches it: "*", or names separated by commas or spaces,
// each matching itself and its subdomains (a leading dot ignored), or IP addresses and
// CIDR ranges.
bool no_proxy_matches(std::string_view list, std::string_view host);

// A bypass list of Internet Options: entries separated by ';' (or spaces or commas), '*'
// as a wildcard, an optional scheme and port, "<local>" for names without a dot; the
// loopback addresses and localhost unless "<-loopback>" is in it.
bool bypass_matches(std::string_view list, std::string_view scheme, std::string_view host, unsigned port);

}  // namespace bridge
