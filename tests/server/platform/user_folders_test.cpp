#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "server/history/history_file.hpp"
#include "server/platform/user_folders.hpp"
#include "server/settings.hpp"

namespace bridge {
namespace {
namespace fs = std::filesystem;

// "Zoë 測試" in UTF-8: outside every ANSI code page at once.
const std::string profile_name = "Zo\xC3\xAB \xE6\xB8\xAC\xE8\xA9\xA6";

TEST(UserFolders, Utf8NamesSurviveThePathAndBack) {
  const fs::path folder = path_from_utf8(profile_name) / "x.json";
  EXPECT_EQ(utf8_of(folder.filename()), "x.json");
  EXPECT_EQ(utf8_of(folder.parent_path()), profile_name);
  EXPECT_EQ(utf8_of(path_from_utf8("")), "");
}

// The history is written and read back under a folder with that name, with the line
// endings of the platform (CRLF on Windows).
TEST(UserFolders, HistoryFileUnderANonAsciiFolder) {
  const fs::path folder = fs::temp_directory_path() / path_from_utf8("bridge-" + profile_name);
  fs::remove_all(folder);
  const fs::path file = folder / ".ondrix" / "roblox-bridge" / "upload-history.json";
  const std::string text = history_file_text(nlohmann::ordered_json::array({{{"id", "a"}}}));
  replace_file_atomically(file, text);
  const auto back = read_whole_file(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
#if defined(_WIN32)
  EXPECT_NE(back->find("\r\n"), std::string::npos);
#else
  EXPECT_EQ(back->find('\r'), std::string::npos);
#endif
  fs::remove_all(folder);
}

#if defined(_WIN32)
// Each case sets the variables (wide), then reads the folders the program would use.
TEST(UserFolders, WindowsProfileAndAppDataComeAsWideStrings) {
  const std::wstring profile = L"C:\\Users\\Zo\u00EB \u6E2C\u8A66";
  const std::wstring appdata = profile + L"\\AppData\\Roaming";
  const std::wstring saved_profile = _wgetenv(L"USERPROFILE") ? _wgetenv(L"USERPROFILE") : L"";
  const std::wstring saved_appdata = _wgetenv(L"APPDATA") ? _wgetenv(L"APPDATA") : L"";
  ASSERT_EQ(_wputenv_s(L"USERPROFILE", profile.c_str()), 0);
  ASSERT_EQ(_wputenv_s(L"APPDATA", appdata.c_str()), 0);
  EXPECT_EQ(home_folder(), fs::path(profile));
  EXPECT_EQ(default_history_path(), fs::path(profile) / ".ondrix" / "roblox-bridge" / "upload-history.json");
  EXPECT_EQ(environment_variable("USERPROFILE"), "C:\\Users\\" + profile_name);
  EXPECT_EQ(roaming_app_data_folder(), fs::path(appdata));
  const auto settings_from_environment = [](const std::string& name) { return environment_variable(name); };
  EXPECT_EQ(user_settings_file(settings_from_environment), fs::path(appdata) / "ondrix-roblox-bridge" / "bridge.env");
  // No administrator's file on Windows: the user's, then the program's own.
  EXPECT_EQ(settings_files(settings_from_environment, fs::path(L"C:\\p")),
            (std::vector<fs::path>{fs::path(appdata) / "ondrix-roblox-bridge" / "bridge.env",
                                   fs::path(L"C:\\p") / "bridge.env"}));
  _wputenv_s(L"USERPROFILE", saved_profile.c_str());
  _wputenv_s(L"APPDATA", saved_appdata.c_str());
}
#endif

}  // namespace
}  // namespace bridge
