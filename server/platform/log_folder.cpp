#include "server/platform/log_folder.hpp"

#include <cstdlib>
#include <string>

#include "server/platform/user_folders.hpp"

namespace bridge {
namespace fs = std::filesystem;

namespace {

constexpr const char* FOLDER_NAME = "ondrix-roblox-bridge";

}  // namespace

std::optional<fs::path> log_folder_in(Platform platform, const LogFolderEnvironment& environment) {
  switch (platform) {
    case Platform::windows:
      if (!environment.local_app_data.is_absolute()) return std::nullopt;
      return environment.local_app_data / FOLDER_NAME / "logs";
    case Platform::macos:
      if (!environment.home.is_absolute()) return std::nullopt;
      return environment.home / "Library" / "Logs" / FOLDER_NAME;
    case Platform::xdg: break;
  }
  // A relative XDG value is ignored, as the base directory rules ask.
  if (environment.xdg_state_home.is_absolute()) return environment.xdg_state_home / FOLDER_NAME;
  if (!environment.home.is_absolute()) return std::nullopt;
  return environment.home / ".local" / "state" / FOLDER_NAME;
}

std::optional<fs::path> log_folder() {
  LogFolderEnvironment environment;
#if defined(_WIN32)
  // The wide variable: a profile path outside the ANSI code page must survive.
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA")) environment.local_app_data = fs::path(std::wstring(local));
#else
  environment.xdg_state_home = path_from_utf8(environment_variable("XDG_STATE_HOME").value_or(""));
  environment.home = home_folder();
#endif
  return log_folder_in(this_platform, environment);
}

}  // namespace bridge
