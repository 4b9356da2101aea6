#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "server/platform/program_files.hpp"

namespace bridge {
namespace {

namespace fs = std::filesystem;

TEST(ProgramFolder, InstalledShareFolderElseTheBinarysOwn) {
  const fs::path root = fs::temp_directory_path() / ("bridge-prefix-" + std::to_string(::getpid()));
  fs::create_directories(root / "installed/bin");
  fs::create_directories(root / "installed/share/ondrix-roblox-bridge");
  fs::create_directories(root / "build");
  EXPECT_EQ(program_folder_for(root / "installed/bin"), root / "installed/share/ondrix-roblox-bridge");
  EXPECT_EQ(program_folder_for(root / "build"), root / "build");
  fs::remove_all(root);
}

}  // namespace
}  // namespace bridge
