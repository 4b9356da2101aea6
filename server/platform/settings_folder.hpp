#pragma once
// Where the user's own settings file lives on each platform.
#include <filesystem>
#include <optional>

#include "server/platform/platform.hpp"

namespace bridge {

// The environment values the choice depends on; empty when not set.
struct SettingsFolderEnvironment {
  std::filesystem::path xdg_config_home;  // XDG desktops
  std::filesystem::path home;             // XDG default and macOS
  std::filesystem::path app_data;         // Windows: %APPDATA%
};

// Windows: %APPDATA%\ondrix-roblox-bridge; macOS: ~/Library/Application Support/ondrix-roblox-bridge;
// else $XDG_CONFIG_HOME/ondrix-roblox-bridge (~/.config/... when that is unset or
// relative). None when the platform's base folder is not set.
std::optional<std::filesystem::path> user_settings_folder_in(Platform platform,
                                                             const SettingsFolderEnvironment& environment);

}  // namespace bridge
