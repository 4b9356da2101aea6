#include <gtest/gtest.h>

#include <filesystem>

#include "server/platform/program_files.hpp"
#include "window/tk_calls.hpp"

namespace bridge {
namespace {

// Tcl looks for its scripts beside the program it knows of: an application bundle that
// brings them works only when Tcl knows the program's real place.
TEST(TkCalls, TclKnowsTheProgramItRunsIn) {
  TkCalls tk;
  const std::filesystem::path known = tk.call({"info", "nameofexecutable"});
  ASSERT_FALSE(known.empty());
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::equivalent(known, program_binary(), ec)) << known << " " << program_binary();
}

}  // namespace
}  // namespace bridge
