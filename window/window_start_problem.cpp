#include "window/window_start_problem.hpp"

#include "server/platform/user_folders.hpp"

namespace bridge {

std::string window_start_problem(std::string_view tk_error, const std::filesystem::path& program_binary,
                                 bool libraries_beside_program) {
  const std::string lead = "Ondrix Roblox Bridge cannot open its window: ";
  const char* library = nullptr;
  if (tk_error.find("usable tk.tcl") != std::string_view::npos) library = "tk8.6";
  if (tk_error.find("usable init.tcl") != std::string_view::npos) library = "tcl8.6";
  if (!library) return lead + std::string(tk_error);
  std::string where;
  if (libraries_beside_program && !program_binary.empty())
    where = " (" + utf8_of(program_binary.parent_path().parent_path() / "lib" / library) + ")";
  return lead + "the files of its window toolkit, " + library + where +
         ", are missing. Installing Ondrix Roblox Bridge again puts them back.";
}

}  // namespace bridge
