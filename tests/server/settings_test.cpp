#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "server/account/roblox_auth.hpp"
#include "server/roblox/roblox_paths.hpp"
#include "server/settings.hpp"

namespace bridge {
namespace {

SettingSource from(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    if (auto it = values.find(name); it != values.end()) return it->second;
    return std::nullopt;
  };
}

TEST(EnvFile, ParsesKeyValueLinesAndSkipsTheRest) {
  const auto pairs = parse_env_file(
      "# comment\n\nROBLOX_CLIENT_ID=1234\n  FRONTEND_URL = https://a.example \r\n"
      "export ROBLOX_CLIENT_SECRET=\"with = sign\"\nnot a setting\nQUOTED='x'\n");
  const std::vector<std::pair<std::string, std::string>> expected{{"ROBLOX_CLIENT_ID", "1234"},
                                                                  {"FRONTEND_URL", "https://a.example"},
                                                                  {"ROBLOX_CLIENT_SECRET", "with = sign"},
                                                                  {"QUOTED", "x"}};
  EXPECT_EQ(pairs, expected);
}

TEST(EnvFile, AByteOrderMarkAtTheStartIsSkipped) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::string bom = "\xEF\xBB\xBF";
  const std::pair<std::string, Pairs> cases[] = {
      {bom + "ROBLOX_API_HOST=https://127.0.0.1:18443\nFRONTEND_URL=x\n",
       {{"ROBLOX_API_HOST", "https://127.0.0.1:18443"}, {"FRONTEND_URL", "x"}}},
      {bom + "ROBLOX_API_HOST=h\r\n", {{"ROBLOX_API_HOST", "h"}}},
      {bom + "# comment\nA=1\n", {{"A", "1"}}},
      {bom, {}},
      // Only a mark at the very start is one; elsewhere it is part of the line.
      {"A=1\n" + bom + "B=2\n", {{"A", "1"}, {bom + "B", "2"}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_env_file(text), expected) << text;
}

TEST(Settings, EnvironmentBeatsFileBeatsDefaults) {
  const Settings s = load_settings(from({{"ROBLOX_CLIENT_ID", "from-env"}}),
                                   from({{"ROBLOX_CLIENT_ID", "from-file"}, {"ROBLOX_CLIENT_SECRET", "file-secret"}}));
  EXPECT_EQ(s.client_id, "from-env");
  EXPECT_EQ(s.client_secret, "file-secret");
  EXPECT_EQ(s.api_host, "https://apis.roblox.com");
  EXPECT_EQ(s.redirect_uri, "http://localhost:5330/roblox/callback");
  EXPECT_EQ(oauth_token_url(s.api_host), "https://apis.roblox.com/oauth/v1/token");
  EXPECT_EQ(oauth_revoke_url(s.api_host), "https://apis.roblox.com/oauth/v1/token/revoke");
}

TEST(Settings, ModelLimitIsAWholeNumberOfMegabytes) {
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, 256}, {"64", 64}, {"1048576", 1048576}, {"0", 256}, {"-5", 256}, {"12MB", 256}, {"1048577", 256},
  };
  for (const auto& [value, mb] : cases) {
    const Settings s = load_settings(value ? from({{"MAX_MODEL_MB", *value}}) : from({}), from({}));
    EXPECT_EQ(s.max_model_mb, mb) << value.value_or("unset");
    EXPECT_EQ(s.max_model_bytes(), mb << 20);
  }
}

TEST(Settings, ModelSimplifyIsZeroOrOneElseOnWithOneLine) {
  const std::tuple<std::optional<std::string>, bool, std::size_t> cases[] = {
      {std::nullopt, true, 0}, {"1", true, 0}, {"0", false, 0}, {"off", true, 1}, {"", true, 0},
  };
  for (const auto& [value, on, lines] : cases) {
    std::vector<std::string> logged;
    const Settings s = load_settings(value ? from({{"MODEL_SIMPLIFY", *value}}) : from({}), from({}),
                                     [&](std::string_view line) { logged.emplace_back(line); });
    EXPECT_EQ(s.model_simplify, on) << value.value_or("unset");
    EXPECT_EQ(logged.size(), lines) << value.value_or("unset");
  }
}

TEST(Settings, RobloxHostsMustBeHttpsOriginsOfRealHostsElseTheDefaultWithOneLine) {
  struct Case {
    std::string value;
    std::string expected;  // the host used
    bool logged;
  };
  const std::string real = "https://apis.roblox.com";
  const std::vector<Case> cases{
      {"https://127.0.0.1:18443", "https://127.0.0.1:18443", false},
      {"https://roblox.example", "https://roblox.example", false},
      {"https://roblox.example/", "https://roblox.example", false},
      {"https://[::1]:8443", "https://[::1]:8443", false},
      {"http://127.0.0.1:18443", real, true},
      {"https://roblox.example/api", real, true},
      {"https://roblox.example?x=1", real, true},
      {"https://roblox.example#top", real, true},
      {"https://user:pw@roblox.example", real, true},
      {"https://roblox.example:0", real, true},
      {"https://roblox.example:99999", real, true},
      {"https://roblox.example:", real, true},
      {"https://", real, true},
      {"https://roblox.example\r\nX: y", real, true},
      {std::string("https://roblox.example\0x", 24), real, true},
      {"https://rob lox.example", real, true},
      {"roblox.example", real, true},
      // The host must be a host: a DNS name, four dotted numbers, or IPv6 in brackets.
      {"https://[fe80::1]", "https://[fe80::1]", false},
      {"https://[::ffff:1.2.3.4]:8443", "https://[::ffff:1.2.3.4]:8443", false},
      {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example", false},
      {"https://123.example", "https://123.example", false},
      {"https://" + std::string(63, 'a') + ".example", "https://" + std::string(63, 'a') + ".example", false},
      {"https://[1.2.3.4]", real, true},
      {"https://[::::]", real, true},
      {"https://[::1%25eth0]", real, true},
      {"https://[]", real, true},
      {"https://a..b", real, true},
      {"https://.roblox.example", real, true},
      {"https://roblox.example.", real, true},
      {"https://-roblox.example", real, true},
      {"https://roblox-.example", real, true},
      {"https://rob_lox.example", real, true},
      {"https://" + std::string(64, 'a') + ".example", real, true},
      {"https://1.2.3.4.5", real, true},
      {"https://1.2.3", real, true},
      {"https://256.1.2.3", real, true},
      {"https://01.2.3.4", real, true},
      {"https://roblox.1", real, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    const Settings s = load_settings(from({{"ROBLOX_API_HOST", c.value}, {"ROBLOX_CREATOR_HUB_HOST", c.value}}),
                                     from({}), [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(s.api_host, c.expected) << c.value;
    EXPECT_EQ(s.creator_hub_host, c.expected == real ? "https://create.roblox.com" : c.expected) << c.value;
    ASSERT_EQ(lines.size(), c.logged ? 2u : 0u) << c.value;
    if (!c.logged) continue;
    EXPECT_EQ(lines[0].rfind("[Settings] ROBLOX_API_HOST=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("https://host[:port]"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("[Settings] ROBLOX_CREATOR_HUB_HOST=", 0), 0u) << lines[1];
    for (const auto& line : lines)
      for (unsigned char ch : line) EXPECT_GE(ch, 0x20) << c.value;
  }
}

TEST(Settings, AnUnusableModelLimitIsNamedInOneLine) {
  std::vector<std::string> lines;
  const Settings s = load_settings(from({{"MAX_MODEL_MB", "12MB"}}), from({}),
                                   [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(s.max_model_mb, 256u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[Settings] MAX_MODEL_MB=12MB is not used", 0), 0u) << lines[0];
}

TEST(Settings, AllowedOriginsAreTheFrontendThenTheTwoLocalPorts) {
  const Settings s = load_settings(from({{"FRONTEND_URL", "https://app.example"}}), from({}));
  EXPECT_EQ(s.allowed_origins,
            (std::vector<std::string>{"https://app.example", "http://localhost:3700", "http://localhost:3000"}));
}

TEST(Settings, MissingClientIdIsOneClearLineAndTheModeIsSaidWithoutTheSecret) {
  const Settings none = load_settings(from({}), from({}));
  EXPECT_NE(missing_settings_message(none).find("ROBLOX_CLIENT_ID not set"), std::string::npos);
  EXPECT_EQ(client_mode_line(none), "");

  const Settings only_secret = load_settings(from({{"ROBLOX_CLIENT_SECRET", "s3cr3t-value"}}), from({}));
  const std::string line = missing_settings_message(only_secret);
  EXPECT_NE(line.find("ROBLOX_CLIENT_ID"), std::string::npos);
  EXPECT_EQ(line.find("s3cr3t-value"), std::string::npos);

  // A client id alone is a public client; with a secret, a confidential one.
  const Settings only_id = load_settings(from({{"ROBLOX_CLIENT_ID", "1"}}), from({}));
  EXPECT_EQ(missing_settings_message(only_id), "");
  EXPECT_TRUE(only_id.has_oauth_client());
  EXPECT_EQ(client_mode_line(only_id), "[OAuth] Public client 1: PKCE, no client secret");

  const Settings complete =
      load_settings(from({{"ROBLOX_CLIENT_ID", "1"}, {"ROBLOX_CLIENT_SECRET", "s3cr3t-value"}}), from({}));
  EXPECT_EQ(missing_settings_message(complete), "");
  EXPECT_EQ(client_mode_line(complete), "[OAuth] Confidential client 1: client secret set");
}

#if !defined(_WIN32)
#if !defined(__APPLE__)  // macOS keeps it in ~/Library/Application Support (UserSettingsFolder.*)
TEST(SettingsFiles, UserFileFollowsXdgConfigHomeElseHome) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::optional<std::filesystem::path> expected;
  };
  const std::vector<Case> cases{
      {{{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/ann"}}, "/x/config/ondrix-roblox-bridge/bridge.env"},
      {{{"XDG_CONFIG_HOME", "relative/config"}, {"HOME", "/home/ann"}},
       "/home/ann/.config/ondrix-roblox-bridge/bridge.env"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ann"}}, "/home/ann/.config/ondrix-roblox-bridge/bridge.env"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(user_settings_file(from(c.environment)), c.expected);
}
#endif

TEST(SettingsFiles, UserThenAdministratorThenProgramFolder) {
#if defined(__APPLE__)
  const std::filesystem::path user = "/home/ann/Library/Application Support/ondrix-roblox-bridge/bridge.env";
#else
  const std::filesystem::path user = "/home/ann/.config/ondrix-roblox-bridge/bridge.env";
#endif
  EXPECT_EQ(settings_files(from({{"HOME", "/home/ann"}}), "/opt/bridge/share/ondrix-roblox-bridge"),
            (std::vector<std::filesystem::path>{user, "/etc/ondrix-roblox-bridge/bridge.env",
                                                "/opt/bridge/share/ondrix-roblox-bridge/bridge.env"}));
  EXPECT_EQ(settings_files(from({}), "/p"),
            (std::vector<std::filesystem::path>{"/etc/ondrix-roblox-bridge/bridge.env", "/p/bridge.env"}));
}

// Writes bridge.env files into a scratch folder of its own.
class SettingsFolder : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path write(const std::string& name, const std::string& text,
                              std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write) {
    const auto path = folder_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    std::filesystem::permissions(path, perms);
    return path;
  }

  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() / ("bridge-settings-" + std::to_string(::getpid()));
};

TEST_F(SettingsFolder, TheFirstFileThatGivesASettingWins) {
  const auto user = write("user/bridge.env", "ROBLOX_CLIENT_ID=from-user\nFRONTEND_URL=\n");
  const auto program = write("program/bridge.env",
                             "ROBLOX_CLIENT_ID=from-program\nROBLOX_CLIENT_SECRET=program-secret\n"
                             "FRONTEND_URL=https://program.example\n");
  const auto files = read_env_files({user, folder_ / "missing/bridge.env", program});
  const Settings s = load_settings(from({{"ROBLOX_CLIENT_SECRET", "env-secret"}}), files);
  EXPECT_EQ(s.client_id, "from-user");
  EXPECT_EQ(s.client_secret, "env-secret");
  EXPECT_EQ(s.frontend_url, "https://program.example");  // an empty value gives way
  EXPECT_EQ(s.api_host, "https://apis.roblox.com");
}

// Whatever sits in a bridge.env's place, the start goes on: a file that is not a small
// regular text file is skipped with one line naming it, and the next file still counts.
TEST_F(SettingsFolder, AnythingButASmallRegularFileIsSkippedWithOneLine) {
  const auto program = write("program/bridge.env", "ROBLOX_CLIENT_ID=from-program\n");
  std::filesystem::create_directories(folder_ / "fifo");
  ASSERT_EQ(::mkfifo((folder_ / "fifo/bridge.env").c_str(), 0600), 0);
  std::filesystem::create_directories(folder_ / "device");
  std::filesystem::create_symlink("/dev/zero", folder_ / "device/bridge.env");
  std::filesystem::create_directories(folder_ / "folder/bridge.env");
  const auto oversize = write("oversize/bridge.env", "ROBLOX_CLIENT_ID=big\n" + std::string(64 * 1024, '#'));
  const auto binary = write("binary/bridge.env", std::string("ROBLOX_CLIENT_ID=bin\n\0\x01\xff", 24));
  const auto at_bound = write("bound/bridge.env", "ROBLOX_CLIENT_ID=bound\n" + std::string(64 * 1024 - 23, '#'));

  struct Case {
    std::filesystem::path file;
    std::string reason;  // empty: read
    std::string client_id;
  };
  const std::vector<Case> cases{
      {folder_ / "fifo/bridge.env", "is skipped: it is not a regular file", "from-program"},
      {folder_ / "device/bridge.env", "is skipped: it is not a regular file", "from-program"},
      {folder_ / "folder/bridge.env", "is skipped: it is not a regular file", "from-program"},
      {oversize, "is skipped: it is larger than 64 KiB", "from-program"},
      {binary, "is skipped: it holds binary data", "from-program"},
      {at_bound, "", "bound"},
      {folder_ / "missing/bridge.env", "", "from-program"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    const auto files = read_env_files({c.file, program}, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(load_settings(from({}), files).client_id, c.client_id) << c.file;
    if (c.reason.empty()) {
      EXPECT_TRUE(lines.empty()) << c.file;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.file;
    EXPECT_EQ(lines[0], "[Settings] " + c.file.string() + " " + c.reason);
  }
}

TEST_F(SettingsFolder, WarnsOnlyWhenOtherUsersMayReadTheFile) {
  using std::filesystem::perms;
  const auto shared = write("shared.env", "ROBLOX_CLIENT_SECRET=x\n",
                            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  const std::string line = readable_by_others_warning(shared);
  EXPECT_EQ(line.rfind("[Settings] " + shared.string() + " can be read by other users", 0), 0u) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(readable_by_others_warning(write("group.env", "", perms::owner_read | perms::group_read)), "");
  EXPECT_EQ(readable_by_others_warning(write("private.env", "ROBLOX_CLIENT_SECRET=x\n")), "");
  EXPECT_EQ(readable_by_others_warning(folder_ / "missing.env"), "");
  // Skipped files get their one line elsewhere, not a second one here.
  const auto readable = perms::owner_read | perms::group_read | perms::others_read;
  EXPECT_EQ(readable_by_others_warning(write("binary.env", std::string("A=1\0", 4), readable)), "");
  EXPECT_EQ(readable_by_others_warning(write("large.env", std::string(65 * 1024, '#'), readable)), "");
}
#endif

}  // namespace
}  // namespace bridge
