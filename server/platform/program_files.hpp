#pragma once
#include <filesystem>
#include <functional>

#include "server/platform/platform.hpp"

namespace bridge {

// The folder that holds the program's own files (icon.ico, bridge.env): inside a macOS
// application bundle its Contents/Resources, else share/ondrix-roblox-bridge of the
// prefix the program is installed in, else the binary's own folder (the build tree).
std::filesystem::path program_folder();

// The running program's binary, links resolved; empty when the system cannot say.
std::filesystem::path program_binary();

// The same choice for a binary in `binary_folder` (its real path, links resolved) on
// `platform`, where `is_folder` tells which folders exist.
std::filesystem::path program_folder_for(Platform platform, const std::filesystem::path& binary_folder,
                                         const std::function<bool(const std::filesystem::path&)>& is_folder);

}  // namespace bridge
