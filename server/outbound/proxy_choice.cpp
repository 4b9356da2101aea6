#include "server/outbound/proxy_choice.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/url/parse.hpp>

#include "server/text.hpp"

namespace bridge {
namespace {

std::string_view trimmed(std::string_view text) { return trim(text, " \t\n\v\f\r"); }

std::vector<std::string_view> split(std::string_view list, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = list.find_first_of(separators, start);
    const std::string_view part = trimmed(list.substr(start, end == std::string_view::npos ? end : end - start));
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

struct Target {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address without brackets
  unsigned port = 0;
};

std::optional<Target> target_of(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  Target t;
  t.scheme = ascii_lower(parsed->scheme());
  t.host = ascii_lower(parsed->host_type() == boost::urls::host_type::ipv6 ? std::string_view(parsed->host_address())
                                                                           : std::string_view(parsed->encoded_host()));
  t.port = parsed->has_port() ? parsed->port_number() : (t.scheme == "https" ? 443u : 80u);
  if (t.host.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> variable(const EnvironmentLookup& environment, const std::string& name) {
  auto value = environment(name);
  if (value && trimmed(*value).empty()) return std::nullopt;
  return value;
}

std::optional<std::string> first_variable(const EnvironmentLookup& environment,
                                          std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (auto value = variable(environment, name)) return value;
  return std::nullopt;
}

// Whether `address` lies in `range` ("10.0.0.0/8", "::1/128"); false when either is no address.
bool in_range(const boost::asio::ip::address& address, std::string_view range) {
  boost::system::error_code ec;
  const std::size_t slash = range.find('/');
  const auto base = boost::asio::ip::make_address(std::string(range.substr(0, slash)), ec);
  if (ec || base.is_v4() != address.is_v4()) return false;
  if (slash == std::string_view::npos) return base == address;
  const std::string prefix_text(range.substr(slash + 1));
  if (prefix_text.empty() || prefix_text.size() > 3 ||
      !std::all_of(prefix_text.begin(), prefix_text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  const unsigned prefix = static_cast<unsigned>(std::stoul(prefix_text));
  if (address.is_v4()) {
    if (prefix > 32) return false;
    return boost::asio::ip::network_v4(base.to_v4(), static_cast<unsigned short>(prefix)).canonical() ==
           boost::asio::ip::network_v4(address.to_v4(), static_cast<unsigned short>(prefix)).canonical();
  }
  if (prefix > 128) return false;
  return boost::asio::ip::network_v6(base.to_v6(), static_cast<unsigned short>(prefix)).canonical() ==
         boost::asio::ip::network_v6(address.to_v6(), static_cast<unsigned short>(prefix)).canonical();
}

// '*' matches any run of characters; the rest compares without case.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                         std::tolower(static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_loopback(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

// A proxy of a list entry as a URL for libcurl: "host:port" is an HTTP proxy.
std::string proxy_url(std::string_view server, bool socks) {
  if (server.find("://") != std::string_view::npos) return std::string(server);
  return (socks ? "socks4://" : "http://") + std::string(server);
}

// The proxy of a WinHTTP proxy list for `scheme`: the entry "scheme=server", else the
// first entry without a scheme, else a SOCKS entry; nothing when none serves it.
std::optional<std::string> proxy_in_list(std::string_view list, std::string_view scheme) {
  std::optional<std::string> general, socks;
  for (const std::string_view entry : split(list, "; \t\r\n")) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!general) general = proxy_url(entry, false);
      continue;
    }
    const std::string name = ascii_lower(entry.substr(0, equals));
    const std::string_view server = trimmed(entry.substr(equals + 1));
    if (server.empty()) continue;
    if (name == scheme) return proxy_url(server, false);
    if (name == "socks" && !socks) socks = proxy_url(server, true);
  }
  if (general) return general;
  return socks;
}

ProxyChoice fixed_proxy(const SystemProxySettings& system, const Target& t) {
  const auto proxy = proxy_in_list(system.proxy, t.scheme);
  if (!proxy || bypass_matches(system.bypass, t.scheme, t.host, t.port)) return {ProxyChoice::Kind::direct, {}};
  return {ProxyChoice::Kind::proxy, *proxy};
}

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host_in) {
  std::string host = ascii_lower(host_in);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.pop_back();
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  const bool is_address = !ec;
  for (std::string_view entry : split(list, ", \t")) {
    if (entry == "*") return true;
    if (is_address) {
      std::string range = ascii_lower(entry);
      if (const std::size_t close = range.find(']'); range.front() == '[' && close != std::string::npos)
        range = range.substr(1, close - 1) + range.substr(close + 1);
      if (in_range(address, range)) return true;
      continue;
    }
    while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    const std::string name = ascii_lower(entry);
    if (name.empty()) continue;
    if (host == name) return true;
    if (host.size() > name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0 &&
        host[host.size() - name.size() - 1] == '.')
      return true;
  }
  return false;
}

bool bypass_matches(std::string_view list, std::string_view scheme, std::string_view host_in, unsigned port) {
  const std::string host = ascii_lower(host_in);
  bool loopback_bypassed = true;
  for (std::string_view entry : split(list, "; ,\t\r\n")) {
    if (ascii_lower(entry) == "<-loopback>") loopback_bypassed = false;
  }
  if (loopback_bypassed && is_loopback(host)) return true;
  const std::string with_port =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  for (std::string_view entry : split(list, "; ,\t\r\n")) {
    const std::string name = ascii_lower(entry);
    if (name == "<local>") {
      if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
      continue;
    }
    if (name == "<-loopback>") continue;
    std::string_view pattern = name;
    if (const std::size_t at = pattern.find("://"); at != std::string_view::npos) {
      if (pattern.substr(0, at) != scheme) continue;
      pattern.remove_prefix(at + 3);
    }
    if (glob_matches(pattern, host) || glob_matches(pattern, with_port)) return true;
    // An IPv6 address written in brackets without a port.
    if (pattern.size() > 2 && pattern.front() == '[' && pattern.back() == ']' &&
        glob_matches(pattern.substr(1, pattern.size() - 2), host))
      return true;
  }
  return false;
}

bool environment_decides(const EnvironmentLookup& environment, std::string_view url) {
  const auto t = target_of(url);
  if (!t) return true;
  if (const auto no_proxy = first_variable(environment, {"no_proxy", "NO_PROXY"});
      no_proxy && no_proxy_matches(*no_proxy, t->host))
    return true;
  // libcurl reads http_proxy only in lower case: HTTP_PROXY may be set by a web server's
  // request header in CGI programs.
  const std::string name = t->scheme + "_proxy";
  if (variable(environment, name)) return true;
  if (t->scheme != "http" && variable(environment, ascii_upper(name))) return true;
  return first_variable(environment, {"all_proxy", "ALL_PROXY"}).has_value();
}

ProxyChoice choose_proxy(const EnvironmentLookup& environment, const std::optional<SystemProxySettings>& system,
                         std::string_view url) {
  if (!system || environment_decides(environment, url)) return {};
  const auto t = target_of(url);
  if (!t) return {};
  if (system->auto_detect || !trimmed(system->auto_config_url).empty()) {
    // The script's answer is for this URL; the loopback addresses never go through it
    // unless the bypass list says "<-loopback>".
    if (is_loopback(t->host) && ascii_lower(system->bypass).find("<-loopback>") == std::string::npos)
      return {ProxyChoice::Kind::direct, {}};
    return {ProxyChoice::Kind::script, {}};
  }
  return fixed_proxy(*system, *t);
}

ProxyChoice after_script(const std::optional<std::string>& answer, const SystemProxySettings& system,
                         std::string_view url) {
  const auto t = target_of(url);
  if (!t) return {};
  if (!answer) return fixed_proxy(system, *t);
  const auto proxy = proxy_in_list(*answer, t->scheme);
  if (!proxy) return {ProxyChoice::Kind::direct, {}};
  return {ProxyChoice::Kind::proxy, *proxy};
}

}  // namespace bridge
