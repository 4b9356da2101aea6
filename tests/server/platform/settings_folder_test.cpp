#include "server/platform/settings_folder.hpp"

#include <gtest/gtest.h>

namespace bridge {
namespace {
namespace fs = std::filesystem;

TEST(UserSettingsFolder, FollowsThePlatformsRule) {
  struct Case {
    Platform platform;
    SettingsFolderEnvironment environment;
    std::optional<fs::path> folder;
  } cases[] = {
#if !defined(_WIN32)  // a POSIX path is no absolute one on Windows
    {Platform::xdg, {"/x/config", "/home/ann", ""}, "/x/config/ondrix-roblox-bridge"},
#endif
    {Platform::xdg, {"relative/config", "/home/ann", ""}, "/home/ann/.config/ondrix-roblox-bridge"},
    {Platform::xdg, {"", "/home/ann", "/ignored"}, "/home/ann/.config/ondrix-roblox-bridge"},
    {Platform::xdg, {"", "", ""}, std::nullopt},
    // The XDG variables mean nothing on a Mac.
    {Platform::macos, {"/x/config", "/Users/ann", ""}, "/Users/ann/Library/Application Support/ondrix-roblox-bridge"},
    {Platform::macos, {"/x/config", "", ""}, std::nullopt},
    {Platform::windows, {"/x/config", "/home/ann", ""}, std::nullopt},
    {Platform::windows, {"", "", "C:/Users/ann/AppData/Roaming"}, "C:/Users/ann/AppData/Roaming/ondrix-roblox-bridge"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(user_settings_folder_in(c.platform, c.environment), c.folder) << c.environment.home;
}

}  // namespace
}  // namespace bridge
