/*
 * Turns the proxy choice for a URL into the value a transfer hands to libcurl. The system settings
 * are read anew on each call, and only a script choice goes further: its answer comes from the map
 * or from running the script, and after_script then makes a proxy or "" of it.
 */
#include "server/outbound/request_proxy.hpp"

#include <boost/url/parse.hpp>

#include "server/outbound/proxy_choice.hpp"

namespace bridge {
namespace asio = boost::asio;

namespace {

// How long the proxy a PAC file or auto-detection gave for an origin is used.
constexpr std::chrono::minutes script_answer_lifetime{10};

std::string origin_of(const std::string& url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return url;
  return std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_authority());
}

}  // namespace

RequestProxy::RequestProxy(EnvironmentLookup environment) : environment_(std::move(environment)) {}

asio::awaitable<std::optional<std::string>> RequestProxy::proxy_for(std::string url) {
  const auto settings = read_system_proxy_settings();
  const ProxyChoice choice = choose_proxy(environment_, settings, url);
  switch (choice.kind) {
    case ProxyChoice::Kind::environment: co_return std::nullopt;
    case ProxyChoice::Kind::direct: co_return std::string();
    case ProxyChoice::Kind::proxy: co_return choice.proxy;
    case ProxyChoice::Kind::script: break;
  }
  // URLs that differ only in path or query share an entry; a changed PAC address or auto-detection
  // flag starts a new one.
  const std::string key = origin_of(url) + "\n" + (settings->auto_detect ? "1" : "0") + settings->auto_config_url;
  const auto now = std::chrono::steady_clock::now();
  auto known = script_answers_.find(key);
  if (known == script_answers_.end() || now - known->second.found > script_answer_lifetime) {
    std::optional<std::string> answer = co_await script_.run(url, *settings);
    // A failed run is kept too, as an empty optional. Another call may have filled the entry
    // during the wait, so it is overwritten; its age counts from before the run.
    known = script_answers_.insert_or_assign(key, ScriptAnswer{std::move(answer), now}).first;
  }
  const ProxyChoice resolved = after_script(known->second.list, *settings, url);
  if (resolved.kind == ProxyChoice::Kind::proxy) co_return resolved.proxy;
  co_return std::string();
}

}  // namespace bridge
