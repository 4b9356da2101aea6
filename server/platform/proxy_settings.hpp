#pragma once
// What the system says about proxies: the process environment and the user's settings.
#include <functional>
#include <optional>
#include <string>

namespace bridge {

// Looks an environment variable up by name; empty optional when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// The user's proxy settings, as WinHttpGetIEProxyConfigForCurrentUser reports them.
struct SystemProxySettings {
  bool auto_detect = false;     // WPAD
  std::string auto_config_url;  // a PAC file
  std::string proxy;            // "host:port", or "http=host:port;https=host:port"
  std::string bypass;           // "<local>;*.example.com;10.*"
};

}  // namespace bridge
