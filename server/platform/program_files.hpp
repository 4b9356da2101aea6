#pragma once
#include <filesystem>

namespace bridge {

// The folder that holds the program's own files (icon.ico, bridge.env): share/ondrix-roblox-bridge
// of the prefix the program is installed in, else the binary's own folder (the build tree).
std::filesystem::path program_folder();

// The same choice for a binary in binary_folder.
std::filesystem::path program_folder_for(const std::filesystem::path& binary_folder);

}  // namespace bridge
