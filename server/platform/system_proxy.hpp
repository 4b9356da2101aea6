#pragma once
// The proxy of the user's system settings for an outbound request. On Windows these are
// Internet Options through WinHTTP, with auto-detection and PAC files run by WinHTTP
// off the caller's thread; elsewhere there are none, and libcurl reads the environment.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/outbound/proxy_choice.hpp"

namespace bridge {

// getenv.
std::optional<std::string> process_environment(const std::string& name);

// The user's settings; none off Windows or when they cannot be read.
std::optional<SystemProxySettings> read_system_proxy_settings();

class SystemProxy {
 public:
  explicit SystemProxy(EnvironmentLookup environment = process_environment);
  ~SystemProxy();
  SystemProxy(const SystemProxy&) = delete;
  SystemProxy& operator=(const SystemProxy&) = delete;

  // What CURLOPT_PROXY is set to for `url` ("" for no proxy); nothing leaves it to
  // libcurl's own reading of the environment. A script's answer is kept per origin for a
  // while, so that a network without one is not searched before every request.
  boost::asio::awaitable<std::optional<std::string>> proxy_for(std::string url);

 private:
  struct Resolver;
  EnvironmentLookup environment_;
  std::shared_ptr<Resolver> resolver_;  // Windows only
  struct ScriptAnswer {
    std::optional<std::string> list;
    std::chrono::steady_clock::time_point found;
  };
  std::map<std::string, ScriptAnswer> script_answers_;  // by origin and settings
};

}  // namespace bridge
