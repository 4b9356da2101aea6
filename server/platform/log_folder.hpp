#pragma once
// Where the bridge keeps its log file on each platform.
#include <filesystem>
#include <optional>

#include "server/platform/platform.hpp"

namespace bridge {

// The environment values the choice depends on; empty when not set.
struct LogFolderEnvironment {
  std::filesystem::path xdg_state_home;  // Linux and other XDG desktops
  std::filesystem::path home;            // XDG default and macOS
  std::filesystem::path local_app_data;  // Windows
};

// Windows: %LOCALAPPDATA%\ondrix-roblox-bridge\logs; macOS: ~/Library/Logs/ondrix-roblox-bridge;
// else $XDG_STATE_HOME/ondrix-roblox-bridge (~/.local/state/... when that is unset or
// relative). None when the platform's base folder cannot be named.
std::optional<std::filesystem::path> log_folder_in(Platform platform, const LogFolderEnvironment& environment);

// The same for the process's own environment.
std::optional<std::filesystem::path> log_folder();

}  // namespace bridge
