#pragma once
#include <filesystem>

namespace bridge {

// The folder that holds the program's own files (its binary, icon.ico, bridge.env).
std::filesystem::path program_folder();

}  // namespace bridge
