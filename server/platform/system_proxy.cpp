#include "server/platform/system_proxy.hpp"

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <winhttp.h>

#include <boost/asio/thread_pool.hpp>
#endif

namespace bridge {
namespace asio = boost::asio;

#if defined(_WIN32)
namespace {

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

}  // namespace
#endif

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
// WinHTTP's auto-proxy, on a thread of its own.
struct ProxyScript::Resolver {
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
struct ProxyScript::Resolver {};
#endif

ProxyScript::ProxyScript() {
#if defined(_WIN32)
  resolver_ = std::make_shared<Resolver>();
#endif
}

ProxyScript::~ProxyScript() = default;

asio::awaitable<std::optional<std::string>> ProxyScript::run([[maybe_unused]] std::string url,
                                                             [[maybe_unused]] SystemProxySettings settings) {
#if defined(_WIN32)
  auto resolver = resolver_;
  co_return co_await asio::co_spawn(
      resolver->thread.get_executor(),
      [resolver, url, settings]() -> asio::awaitable<std::optional<std::string>> {
        co_return resolver->resolve(url, settings);
      },
      asio::use_awaitable);
#else
  co_return std::nullopt;
#endif
}

}  // namespace bridge
