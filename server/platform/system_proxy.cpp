#include "server/platform/system_proxy.hpp"

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <winhttp.h>

#include <boost/asio/thread_pool.hpp>
#endif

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

#if defined(_WIN32)
std::wstring wide_of(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Takes a string WinHTTP allocated, and frees it.
std::string take_utf8(LPWSTR text) {
  if (!text) return {};
  std::string out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n > 1) {
    out.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
  }
  GlobalFree(text);
  return out;
}

struct InternetHandle {
  HINTERNET handle = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
};

// How long one PAC download or auto-detection may take at each step.
constexpr int script_timeout_ms = 5000;
#endif

}  // namespace

std::optional<std::string> process_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<SystemProxySettings> read_system_proxy_settings() {
#if defined(_WIN32)
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  SystemProxySettings settings;
  settings.auto_detect = config.fAutoDetect != FALSE;
  settings.auto_config_url = take_utf8(config.lpszAutoConfigUrl);
  settings.proxy = take_utf8(config.lpszProxy);
  settings.bypass = take_utf8(config.lpszProxyBypass);
  return settings;
#else
  return std::nullopt;
#endif
}

#if defined(_WIN32)
// Runs WinHTTP's auto-proxy on a thread of its own: it may wait on the network for
// seconds, which the service's loop must not.
struct SystemProxy::Resolver {
  asio::thread_pool thread{1};
  InternetHandle session;  // used on `thread` only

  ~Resolver() {
    thread.stop();
    thread.join();
  }

  // The proxy list the script gives ("" for none); nothing when it fails.
  std::optional<std::string> resolve(const std::string& url, const SystemProxySettings& settings) {
    if (!session.handle) {
      session.handle = WinHttpOpen(L"Ondrix Roblox Bridge", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
      if (!session.handle) return std::nullopt;
      WinHttpSetTimeouts(session.handle, script_timeout_ms, script_timeout_ms, script_timeout_ms, script_timeout_ms);
    }
    const std::wstring wide_url = wide_of(url);
    const std::wstring config_url = wide_of(settings.auto_config_url);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.auto_detect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!config_url.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = config_url.c_str();
    }
    WINHTTP_PROXY_INFO info{};
    // Without the user's credentials first, as Microsoft advises; with them when the
    // PAC server asks.
    BOOL found = WinHttpGetProxyForUrl(session.handle, wide_url.c_str(), &options, &info);
    if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
      options.fAutoLogonIfChallenged = TRUE;
      found = WinHttpGetProxyForUrl(session.handle, wide_url.c_str(), &options, &info);
    }
    if (!found) return std::nullopt;
    std::string list = take_utf8(info.lpszProxy);
    take_utf8(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::string();
    return list;
  }
};
#else
struct SystemProxy::Resolver {};
#endif

SystemProxy::SystemProxy(EnvironmentLookup environment) : environment_(std::move(environment)) {
#if defined(_WIN32)
  resolver_ = std::make_shared<Resolver>();
#endif
}

SystemProxy::~SystemProxy() = default;

asio::awaitable<std::optional<std::string>> SystemProxy::proxy_for(std::string url) {
  const auto settings = read_system_proxy_settings();
  const ProxyChoice choice = choose_proxy(environment_, settings, url);
  switch (choice.kind) {
    case ProxyChoice::Kind::environment: co_return std::nullopt;
    case ProxyChoice::Kind::direct: co_return std::string();
    case ProxyChoice::Kind::proxy: co_return choice.proxy;
    case ProxyChoice::Kind::script: break;
  }
  const std::string key = origin_of(url) + "\n" + (settings->auto_detect ? "1" : "0") + settings->auto_config_url;
  const auto now = std::chrono::steady_clock::now();
  auto known = script_answers_.find(key);
  if (known == script_answers_.end() || now - known->second.found > script_answer_lifetime) {
    std::optional<std::string> answer;
#if defined(_WIN32)
    auto resolver = resolver_;
    answer = co_await asio::co_spawn(
        resolver->thread.get_executor(),
        [resolver, url, settings]() -> asio::awaitable<std::optional<std::string>> {
          co_return resolver->resolve(url, *settings);
        },
        asio::use_awaitable);
#endif
    known = script_answers_.insert_or_assign(key, ScriptAnswer{std::move(answer), now}).first;
  }
  const ProxyChoice resolved = after_script(known->second.list, *settings, url);
  if (resolved.kind == ProxyChoice::Kind::proxy) co_return resolved.proxy;
  co_return std::string();
}

}  // namespace bridge
