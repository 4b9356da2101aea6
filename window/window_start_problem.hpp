#pragma once
// What the user is told when the window cannot open.
#include <filesystem>
#include <string>
#include <string_view>

namespace bridge {

// "Ondrix Roblox Bridge cannot open its window: " and Tk's words, except where Tcl's or
// Tk's script library is missing from the install, which Tk tells as a list of searched
// folders: then which library is missing and that reinstalling brings it back.
// `program_binary` is the running program's; on Windows the libraries lie in lib\ beside
// its bin folder, and the message names that folder.
std::string window_start_problem(std::string_view tk_error, const std::filesystem::path& program_binary,
                                 bool libraries_beside_program);

}  // namespace bridge
