#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "server/platform/program_files.hpp"

namespace bridge {
namespace {

namespace fs = std::filesystem;

TEST(ProgramFolder, BundleResourcesElseInstalledShareFolderElseTheBinarysOwn) {
  const std::set<fs::path> folders{"/usr/share/ondrix-roblox-bridge", "/opt/b/share/ondrix-roblox-bridge"};
  const auto is_folder = [&](const fs::path& folder) { return folders.count(folder) > 0; };
  struct Case {
    Platform platform;
    fs::path binary_folder;
    fs::path expected;
  } cases[] = {
      {Platform::xdg, "/usr/bin", "/usr/share/ondrix-roblox-bridge"},
      {Platform::xdg, "/opt/b/bin", "/opt/b/share/ondrix-roblox-bridge"},
      {Platform::xdg, "/home/ann/src/build", "/home/ann/src/build"},  // a source checkout
      {Platform::macos, "/Applications/Ondrix Roblox Bridge.app/Contents/MacOS",
       "/Applications/Ondrix Roblox Bridge.app/Contents/Resources"},
      {Platform::macos, "/Users/ann/src/build/Ondrix Roblox Bridge.app/Contents/MacOS",
       "/Users/ann/src/build/Ondrix Roblox Bridge.app/Contents/Resources"},
      // Not a bundle: the rules of any installed program.
      {Platform::macos, "/opt/b/bin", "/opt/b/share/ondrix-roblox-bridge"},
      {Platform::macos, "/Users/ann/Contents/MacOS", "/Users/ann/Contents/MacOS"},
      {Platform::macos, "/Users/ann/x.app/MacOS", "/Users/ann/x.app/MacOS"},
      // A bundle's layout means nothing on the other desktops.
      {Platform::xdg, "/srv/x.app/Contents/MacOS", "/srv/x.app/Contents/MacOS"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(program_folder_for(c.platform, c.binary_folder, is_folder), c.expected) << c.binary_folder;
}

TEST(ProgramFolder, LooksAtTheRealFolders) {
  const fs::path root = fs::temp_directory_path() / ("bridge-prefix-" + std::to_string(::getpid()));
  fs::create_directories(root / "installed/bin");
  fs::create_directories(root / "installed/share/ondrix-roblox-bridge");
  fs::create_directories(root / "build");
  const fs::path installed = program_folder_for(this_platform, root / "installed/bin",
                                                [](const fs::path& folder) { return fs::is_directory(folder); });
  EXPECT_EQ(installed, root / "installed/share/ondrix-roblox-bridge");
  EXPECT_EQ(program_folder_for(this_platform, root / "build",
                               [](const fs::path& folder) { return fs::is_directory(folder); }),
            root / "build");
  fs::remove_all(root);
}

}  // namespace
}  // namespace bridge
