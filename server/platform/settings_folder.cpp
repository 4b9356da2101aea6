#include "server/platform/settings_folder.hpp"

namespace bridge {
namespace fs = std::filesystem;

std::optional<fs::path> user_settings_folder_in(Platform platform, const SettingsFolderEnvironment& environment) {
  constexpr const char* FOLDER_NAME = "ondrix-roblox-bridge";
  switch (platform) {
    case Platform::windows:
      if (environment.app_data.empty()) return std::nullopt;
      return environment.app_data / FOLDER_NAME;
    case Platform::macos:
      // Apple's place for an application's own files; the XDG variables mean nothing there.
      if (environment.home.empty()) return std::nullopt;
      return environment.home / "Library" / "Application Support" / FOLDER_NAME;
    case Platform::xdg: break;
  }
  // A relative XDG value is ignored, as the base directory rules ask.
  if (environment.xdg_config_home.is_absolute()) return environment.xdg_config_home / FOLDER_NAME;
  if (environment.home.empty()) return std::nullopt;
  return environment.home / ".config" / FOLDER_NAME;
}

}  // namespace bridge
