#include "server/platform/log_folder.hpp"

#include <gtest/gtest.h>

namespace bridge {
namespace {
namespace fs = std::filesystem;

// Each platform's rows run wherever their paths count as absolute: Windows paths on
// Windows, POSIX ones elsewhere.
TEST(LogFolder, FollowsThePlatformsRule) {
  struct Case {
    Platform platform;
    LogFolderEnvironment environment;
    std::optional<fs::path> folder;
  } cases[] = {
#if defined(_WIN32)
    {Platform::windows,
     {"", "", "C:\\Users\\ann\\AppData\\Local"},
     "C:\\Users\\ann\\AppData\\Local\\ondrix-roblox-bridge\\logs"},
    {Platform::windows, {"", "C:\\Users\\ann", ""}, std::nullopt},
#else
    {Platform::macos, {"/xdg", "/Users/ann", ""}, "/Users/ann/Library/Logs/ondrix-roblox-bridge"},
    {Platform::macos, {"/xdg", "", ""}, std::nullopt},
    {Platform::macos, {"", "relative", ""}, std::nullopt},
    {Platform::xdg, {"/xdg/state", "/home/ann", ""}, "/xdg/state/ondrix-roblox-bridge"},
    {Platform::xdg, {"", "/home/ann", ""}, "/home/ann/.local/state/ondrix-roblox-bridge"},
    {Platform::xdg, {"relative/state", "/home/ann", ""}, "/home/ann/.local/state/ondrix-roblox-bridge"},  // ignored
    {Platform::xdg, {"", "", "/ignored"}, std::nullopt},
    {Platform::xdg, {"", "relative", ""}, std::nullopt},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(log_folder_in(c.platform, c.environment), c.folder) << c.environment.home;
}

}  // namespace
}  // namespace bridge
