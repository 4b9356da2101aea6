#include "window/window_start_problem.hpp"

#include <gtest/gtest.h>

namespace bridge {
namespace {

TEST(WindowStartProblem, MissingToolkitFilesAreNamedNotListed) {
  const std::filesystem::path binary = std::filesystem::path("C:") / "Bridge" / "bin" / "ondrix-roblox-bridge.exe";
  struct Case {
    const char* name;
    const char* tk_error;
    bool beside;
    const char* expected_part;
    bool raw;  // Tk's words are kept
  } cases[] = {
      {"tk.tcl missing", "Can't find a usable tk.tcl in the following directories:\n    C:/Bridge/lib/tk8.6 ...", true,
       "the files of its window toolkit, tk8.6 (", false},
      {"init.tcl missing", "Can't find a usable init.tcl in the following directories: {C:/Bridge/lib/tcl8.6}", true,
       "tcl8.6 (", false},
      {"elsewhere, no folder", "Can't find a usable tk.tcl in the following directories: /usr/share/tcltk/tk8.6", false,
       "toolkit, tk8.6, are missing. Installing Ondrix Roblox Bridge again", false},
      {"no display", "couldn't connect to display \":0\"", true, "couldn't connect to display", true},
  };
  for (const auto& c : cases) {
    const std::string message = window_start_problem(c.tk_error, binary, c.beside);
    EXPECT_EQ(message.rfind("Ondrix Roblox Bridge cannot open its window: ", 0), 0u) << c.name;
    EXPECT_NE(message.find(c.expected_part), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find("following directories"), std::string::npos) << c.name;
    if (c.beside && !c.raw) {
      EXPECT_NE(message.find((std::filesystem::path("C:") / "Bridge" / "lib").string()), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace bridge
