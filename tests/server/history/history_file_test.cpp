// Replacing the history file: the new text lands whole (flushed before the rename), and
// a write that cannot be done leaves the old file as it was and says so.
#include <gtest/gtest.h>

#include <system_error>

#include "server/history/history_file.hpp"
#include "server/platform/user_folders.hpp"
#include "tests/support/test_service.hpp"

namespace bridge {
namespace {
namespace fs = std::filesystem;

TEST(HistoryFileReplace, WritesTheWholeTextOrKeepsTheOldFile) {
  const fs::path file = testing::scratch_history_path();
  fs::path temporary = file;
  temporary += ".tmp";
  const std::string old_text = history_file_text(nlohmann::ordered_json::array({{{"id", "old"}}}));
  const std::string new_text = history_file_text(nlohmann::ordered_json::array({{{"id", "new"}, {"n", "Zoë"}}}));

  replace_file_atomically(file, old_text);
  EXPECT_EQ(read_whole_file(file), old_text);
  EXPECT_FALSE(fs::exists(temporary));

  // The temporary name is taken by a folder: nothing can be written there.
  fs::create_directories(temporary / "inside");
  try {
    replace_file_atomically(file, new_text);
    ADD_FAILURE() << "a save through a folder counted as done";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(utf8_of(temporary)), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_whole_file(file), old_text);

  fs::remove_all(temporary);
  replace_file_atomically(file, new_text);
  EXPECT_EQ(read_whole_file(file), new_text);
  EXPECT_FALSE(fs::exists(temporary));
  fs::remove_all(file.parent_path());
}

}  // namespace
}  // namespace bridge
