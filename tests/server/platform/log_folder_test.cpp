#include "server/platform/log_folder.hpp"

#include <gtest/gtest.h>

namespace bridge {
namespace {
namespace fs = std::filesystem;

TEST(LogFolder, FollowsThePlatformsRule) {
  struct Case {
    LogFolderEnvironment environment;
    std::optional<fs::path> folder;
  } cases[] = {
#if defined(_WIN32)
    {{"", "", "C:\\Users\\ann\\AppData\\Local"}, "C:\\Users\\ann\\AppData\\Local\\ondrix-roblox-bridge\\logs"},
    {{"", "C:\\Users\\ann", ""}, std::nullopt},
#elif defined(__APPLE__)
    {{"/xdg", "/Users/ann", ""}, "/Users/ann/Library/Logs/ondrix-roblox-bridge"},
    {{"/xdg", "", ""}, std::nullopt},
#else
    {{"/xdg/state", "/home/ann", ""}, "/xdg/state/ondrix-roblox-bridge"},
    {{"", "/home/ann", ""}, "/home/ann/.local/state/ondrix-roblox-bridge"},
    {{"relative/state", "/home/ann", ""}, "/home/ann/.local/state/ondrix-roblox-bridge"},  // ignored
    {{"", "", "/ignored"}, std::nullopt},
    {{"", "relative", ""}, std::nullopt},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(log_folder_in(c.environment), c.folder) << c.environment.home;
}

}  // namespace
}  // namespace bridge
