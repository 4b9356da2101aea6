#pragma once
// The user's system proxy settings, as the operating system keeps them. On Windows these
// are Internet Options through WinHTTP, whose auto-detection and PAC files it runs off
// the caller's thread; elsewhere there are none, and libcurl reads the environment.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/platform/proxy_settings.hpp"

namespace bridge {

// getenv.
std::optional<std::string> process_environment(const std::string& name);

// The user's settings; none off Windows or when they cannot be read.
std::optional<SystemProxySettings> read_system_proxy_settings();

// Runs the settings' auto-detection or PAC file for a URL, on a thread of its own: it
// may wait on the network for seconds, which the service's loop must not.
class ProxyScript {
 public:
  ProxyScript();
  ~ProxyScript();
  ProxyScript(const ProxyScript&) = delete;
  ProxyScript& operator=(const ProxyScript&) = delete;

  // The proxy list the script gives for `url` ("" for none); nothing when it cannot be
  // found or run (always nothing off Windows).
  boost::asio::awaitable<std::optional<std::string>> run(std::string url, SystemProxySettings settings);

 private:
  struct Resolver;
  std::shared_ptr<Resolver> resolver_;  // Windows only
};

}  // namespace bridge
