#include "server/outbound/proxy_choice.hpp"

#include <map>

#include <gtest/gtest.h>

namespace bridge {
namespace {

using Variables = std::map<std::string, std::string>;
using Kind = ProxyChoice::Kind;

EnvironmentLookup lookup(Variables variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// The variables as libcurl reads them, for an https and an http address.
TEST(ProxyChoice, EnvironmentDecidesAsLibcurlReadsIt) {
  struct Case {
    const char* name;
    Variables variables;
    const char* url;
    bool decides;
  } cases[] = {
      {"nothing set", {}, "https://apis.roblox.com/x", false},
      {"https_proxy", {{"https_proxy", "http://p:3128"}}, "https://apis.roblox.com/x", true},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://p:3128"}}, "https://apis.roblox.com/x", true},
      {"https_proxy is not for http", {{"https_proxy", "http://p:3128"}}, "http://cdn.example/m.glb", false},
      {"http_proxy for http", {{"http_proxy", "http://p:3128"}}, "http://cdn.example/m.glb", true},
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", "http://p:3128"}}, "http://cdn.example/m.glb", false},
      {"all_proxy", {{"all_proxy", "socks5://p:1080"}}, "https://apis.roblox.com/x", true},
      {"ALL_PROXY", {{"ALL_PROXY", "socks5://p:1080"}}, "http://cdn.example/m.glb", true},
      {"empty counts as not set", {{"https_proxy", ""}, {"ALL_PROXY", " "}}, "https://apis.roblox.com/x", false},
      {"NO_PROXY for the host", {{"NO_PROXY", "roblox.com"}}, "https://apis.roblox.com/x", true},
      {"no_proxy for another host", {{"no_proxy", "example.com"}}, "https://apis.roblox.com/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(environment_decides(lookup(c.variables), c.url), c.decides) << c.name;
}

TEST(ProxyChoice, NoProxyListMatchesLikeLibcurl) {
  struct Case {
    const char* list;
    const char* host;
    bool matches;
  } cases[] = {
      {"*", "apis.roblox.com", true},
      {"roblox.com", "roblox.com", true},
      {"roblox.com", "apis.roblox.com", true},
      {"roblox.com", "notroblox.com", false},
      {".roblox.com", "apis.roblox.com", true},
      {".roblox.com", "roblox.com", true},
      {"example.com, roblox.com", "apis.roblox.com", true},
      {"example.com roblox.com", "apis.roblox.com", true},
      {"ROBLOX.com", "Apis.Roblox.COM", true},
      {"apis.roblox.com", "roblox.com", false},
      {"*.roblox.com", "apis.roblox.com", false},  // only a lone * is a wildcard
      {"10.0.0.0/8", "10.20.30.40", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.7", "192.168.1.7", true},
      {"192.168.1.7", "192.168.1.70", false},
      {"::1", "[::1]", true},
      {"fd00::/8", "fd12::5", true},
      {"[fd00::]/8", "fd12::5", true},
      {"[fd00::/8", "fd12::5", false},  // damaged: matches nothing, fails nothing
      {"10.0.0.0/8", "ten.example", false},
      {"", "apis.roblox.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(no_proxy_matches(c.list, c.host), c.matches) << c.list << " / " << c.host;
}

TEST(ProxyChoice, BypassListMatchesLikeInternetOptions) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* host;
    unsigned port;
    bool matches;
  } cases[] = {
      {"", "https", "apis.roblox.com", 443, false},
      {"<local>", "http", "intranet", 80, true},
      {"<local>", "https", "apis.roblox.com", 443, false},
      {"*.roblox.com", "https", "apis.roblox.com", 443, true},
      {"*.roblox.com", "https", "roblox.com", 443, false},
      {"10.*", "http", "10.1.2.3", 80, true},
      {"intranet.example;*.corp", "http", "files.corp", 80, true},
      {"https://*.roblox.com", "https", "apis.roblox.com", 443, true},
      {"http://*.roblox.com", "https", "apis.roblox.com", 443, false},
      {"cdn.example:8080", "http", "cdn.example", 8080, true},
      {"cdn.example:8080", "http", "cdn.example", 80, false},
      {"", "https", "127.0.0.1", 18443, true},  // loopback, bypassed unless told otherwise
      {"", "http", "localhost", 80, true},
      {"", "http", "::1", 80, true},
      {"<-loopback>", "https", "127.0.0.1", 18443, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bypass_matches(c.list, c.scheme, c.host, c.port), c.matches) << c.list << " / " << c.host;
}

// The environment first, then the system's script, then its fixed proxy and bypass list.
TEST(ProxyChoice, ChoiceForOneAddress) {
  const SystemProxySettings fixed{false, "", "proxy.corp:8080", "<local>;*.internal"};
  const SystemProxySettings per_scheme{false, "", "http=web.corp:80;https=secure.corp:443", ""};
  const SystemProxySettings http_only{false, "", "http=web.corp:80", ""};
  const SystemProxySettings socks_only{false, "", "socks=socks.corp:1080", ""};
  const SystemProxySettings detect{true, "", "proxy.corp:8080", ""};
  const SystemProxySettings pac{false, "http://wpad.corp/proxy.pac", "", ""};
  const SystemProxySettings none{};
  struct Case {
    const char* name;
    Variables variables;
    std::optional<SystemProxySettings> system;
    const char* url;
    ProxyChoice expected;
  } cases[] = {
      {"no system settings (not Windows)", {}, std::nullopt, "https://apis.roblox.com/x", {Kind::environment, ""}},
      {"nothing set anywhere", {}, none, "https://apis.roblox.com/x", {Kind::direct, ""}},
      {"fixed proxy", {}, fixed, "https://apis.roblox.com/x", {Kind::proxy, "http://proxy.corp:8080"}},
      {"fixed proxy, bypassed name", {}, fixed, "https://files.internal/m.glb", {Kind::direct, ""}},
      {"fixed proxy, local name", {}, fixed, "http://intranet/m.glb", {Kind::direct, ""}},
      {"fixed proxy, loopback", {}, fixed, "https://127.0.0.1:18443/x", {Kind::direct, ""}},
      {"HTTPS_PROXY wins",
       {{"HTTPS_PROXY", "http://env:3128"}},
       fixed,
       "https://apis.roblox.com/x",
       {Kind::environment, ""}},
      {"NO_PROXY wins", {{"NO_PROXY", "roblox.com"}}, fixed, "https://apis.roblox.com/x", {Kind::environment, ""}},
      {"NO_PROXY for another host",
       {{"NO_PROXY", "example.com"}},
       fixed,
       "https://apis.roblox.com/x",
       {Kind::proxy, "http://proxy.corp:8080"}},
      {"https_proxy does not decide for http",
       {{"https_proxy", "http://env:3128"}},
       fixed,
       "http://cdn.example/m.glb",
       {Kind::proxy, "http://proxy.corp:8080"}},
      {"per scheme, https", {}, per_scheme, "https://apis.roblox.com/x", {Kind::proxy, "http://secure.corp:443"}},
      {"per scheme, http", {}, per_scheme, "http://cdn.example/m.glb", {Kind::proxy, "http://web.corp:80"}},
      {"http only: https goes direct", {}, http_only, "https://apis.roblox.com/x", {Kind::direct, ""}},
      {"SOCKS only", {}, socks_only, "https://apis.roblox.com/x", {Kind::proxy, "socks4://socks.corp:1080"}},
      {"auto-detect asks the script", {}, detect, "https://apis.roblox.com/x", {Kind::script, ""}},
      {"PAC file asks the script", {}, pac, "https://apis.roblox.com/x", {Kind::script, ""}},
      {"PAC file, loopback direct", {}, pac, "https://127.0.0.1:18443/x", {Kind::direct, ""}},
      {"PAC file, but all_proxy",
       {{"all_proxy", "http://env:3128"}},
       pac,
       "https://apis.roblox.com/x",
       {Kind::environment, ""}},
      {"not a URL", {}, fixed, "no url", {Kind::environment, ""}},
  };
  for (const auto& c : cases) {
    const ProxyChoice got = choose_proxy(lookup(c.variables), c.system, c.url);
    EXPECT_EQ(got.kind, c.expected.kind) << c.name;
    EXPECT_EQ(got.proxy, c.expected.proxy) << c.name;
  }
}

// What a PAC file or auto-detection answered; when it failed, the fixed proxy applies.
TEST(ProxyChoice, AfterTheScript) {
  const SystemProxySettings detect_with_fixed{true, "", "proxy.corp:8080", "*.internal"};
  const SystemProxySettings detect_only{true, "", "", ""};
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    SystemProxySettings system;
    const char* url;
    ProxyChoice expected;
  } cases[] = {
      {"one proxy", "pac.corp:3128", detect_only, "https://apis.roblox.com/x", {Kind::proxy, "http://pac.corp:3128"}},
      {"the first of several",
       "a.corp:1; b.corp:2",
       detect_only,
       "https://apis.roblox.com/x",
       {Kind::proxy, "http://a.corp:1"}},
      {"per scheme",
       "http=web:80;https=secure:443",
       detect_only,
       "https://apis.roblox.com/x",
       {Kind::proxy, "http://secure:443"}},
      {"no proxy", "", detect_only, "https://apis.roblox.com/x", {Kind::direct, ""}},
      {"failed, fixed proxy",
       std::nullopt,
       detect_with_fixed,
       "https://apis.roblox.com/x",
       {Kind::proxy, "http://proxy.corp:8080"}},
      {"failed, fixed proxy bypassed", std::nullopt, detect_with_fixed, "https://files.internal/x", {Kind::direct, ""}},
      {"failed, nothing fixed", std::nullopt, detect_only, "https://apis.roblox.com/x", {Kind::direct, ""}},
  };
  for (const auto& c : cases) {
    const ProxyChoice got = after_script(c.answer, c.system, c.url);
    EXPECT_EQ(got.kind, c.expected.kind) << c.name;
    EXPECT_EQ(got.proxy, c.expected.proxy) << c.name;
  }
}

}  // namespace
}  // namespace bridge
