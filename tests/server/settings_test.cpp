#include <gtest/gtest.h>

#include <map>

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

TEST(Settings, EnvironmentBeatsFileBeatsDefaults) {
  const Settings s = load_settings(from({{"ROBLOX_CLIENT_ID", "from-env"}}),
                                   from({{"ROBLOX_CLIENT_ID", "from-file"}, {"ROBLOX_CLIENT_SECRET", "file-secret"}}));
  EXPECT_EQ(s.client_id, "from-env");
  EXPECT_EQ(s.client_secret, "file-secret");
  EXPECT_EQ(s.api_host, "https://apis.roblox.com");
  EXPECT_EQ(s.redirect_uri, "http://localhost:5330/roblox/callback");
  EXPECT_EQ(s.token_url(), "https://apis.roblox.com/oauth/v1/token");
  EXPECT_EQ(s.revoke_url(), "https://apis.roblox.com/oauth/v1/token/revoke");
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

TEST(Settings, AllowedOriginsAreTheFrontendThenTheTwoLocalPorts) {
  const Settings s = load_settings(from({{"FRONTEND_URL", "https://app.example"}}), from({}));
  EXPECT_EQ(s.allowed_origins,
            (std::vector<std::string>{"https://app.example", "http://localhost:3700", "http://localhost:3000"}));
}

TEST(Settings, MissingClientIsOneClearLineThatNeverShowsTheSecret) {
  const Settings none = load_settings(from({}), from({}));
  EXPECT_NE(missing_settings_message(none).find("ROBLOX_CLIENT_ID and ROBLOX_CLIENT_SECRET"), std::string::npos);

  const Settings only_secret = load_settings(from({{"ROBLOX_CLIENT_SECRET", "s3cr3t-value"}}), from({}));
  const std::string line = missing_settings_message(only_secret);
  EXPECT_NE(line.find("ROBLOX_CLIENT_ID"), std::string::npos);
  EXPECT_EQ(line.find("s3cr3t-value"), std::string::npos);

  const Settings complete = load_settings(from({{"ROBLOX_CLIENT_ID", "1"}, {"ROBLOX_CLIENT_SECRET", "2"}}), from({}));
  EXPECT_EQ(missing_settings_message(complete), "");
}

}  // namespace
}  // namespace bridge
