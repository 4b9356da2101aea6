#pragma once
// The proxy an outbound request goes through: the environment's variables first, then
// the user's system settings (a script's answer kept per origin for a while), else none.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/platform/system_proxy.hpp"

namespace bridge {

class RequestProxy {
 public:
  explicit RequestProxy(EnvironmentLookup environment = process_environment);
  RequestProxy(const RequestProxy&) = delete;
  RequestProxy& operator=(const RequestProxy&) = delete;

  // What CURLOPT_PROXY is set to for `url` ("" for no proxy); nothing leaves it to
  // libcurl's own reading of the environment. A script's answer is kept per origin for a
  // while, so that a network without one is not searched before every request.
  boost::asio::awaitable<std::optional<std::string>> proxy_for(std::string url);

 private:
  EnvironmentLookup environment_;
  ProxyScript script_;
  struct ScriptAnswer {
    std::optional<std::string> list;
    std::chrono::steady_clock::time_point found;
  };
  std::map<std::string, ScriptAnswer> script_answers_;  // by origin and settings
};

}  // namespace bridge
