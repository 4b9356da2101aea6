#include "server/platform/log_folder.hpp"

#include <cstdlib>
#include <string>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace bridge {
namespace fs = std::filesystem;

namespace {

constexpr const char* FOLDER_NAME = "ondrix-roblox-bridge";

#if !defined(_WIN32)
fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // A desktop session always sets HOME; the password database covers the rest.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

fs::path environment_path(const char* name) {
  const char* value = std::getenv(name);
  return value ? fs::path(value) : fs::path();
}
#endif

}  // namespace

std::optional<fs::path> log_folder_in(const LogFolderEnvironment& environment) {
#if defined(_WIN32)
  if (!environment.local_app_data.is_absolute()) return std::nullopt;
  return environment.local_app_data / FOLDER_NAME / "logs";
#elif defined(__APPLE__)
  if (!environment.home.is_absolute()) return std::nullopt;
  return environment.home / "Library" / "Logs" / FOLDER_NAME;
#else
  // A relative XDG value is ignored, as the base directory rules ask.
  if (environment.xdg_state_home.is_absolute()) return environment.xdg_state_home / FOLDER_NAME;
  if (!environment.home.is_absolute()) return std::nullopt;
  return environment.home / ".local" / "state" / FOLDER_NAME;
#endif
}

std::optional<fs::path> log_folder() {
  LogFolderEnvironment environment;
#if defined(_WIN32)
  // The wide variable: a profile path outside the ANSI code page must survive.
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA")) environment.local_app_data = fs::path(std::wstring(local));
#else
  environment.xdg_state_home = environment_path("XDG_STATE_HOME");
  environment.home = home_folder();
#endif
  return log_folder_in(environment);
}

}  // namespace bridge
