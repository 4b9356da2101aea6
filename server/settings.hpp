#pragma once
// Settings of the bridge: the OAuth client, the web app's origins and Roblox's hosts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge_version.hpp"

namespace bridge {

constexpr int PORT = 5330;
constexpr const char* SERVICE_NAME = "ondrix-roblox-bridge";
constexpr const char* SERVICE_VERSION = BRIDGE_VERSION;  // the project version in CMakeLists.txt
constexpr const char* APP_TITLE = "Ondrix Roblox Bridge";
constexpr const char* SCOPES = "openid profile asset:read asset:write";

struct Settings {
  std::string client_id;
  std::string client_secret;  // never logged, shown or answered
  std::string redirect_uri;
  std::string frontend_url;
  std::vector<std::string> allowed_origins;
  std::string preview_origin_pattern;
  std::string api_host;          // an origin: https://host[:port]
  std::string creator_hub_host;  // an origin: https://host[:port]
  // Extra CA file for outbound TLS; only the tests and the fake Roblox set it.
  std::string test_ca_file;
  // Largest model download, and largest model taken out of a ZIP, in MB of 2^20 bytes.
  std::uint64_t max_model_mb = 256;

  std::string auth_url() const { return api_host + "/oauth/v1/authorize"; }
  std::string token_url() const { return api_host + "/oauth/v1/token"; }
  std::string userinfo_url() const { return api_host + "/oauth/v1/userinfo"; }
  std::string revoke_url() const { return api_host + "/oauth/v1/token/revoke"; }
  std::string assets_url() const { return api_host + "/assets/v1/assets"; }

  std::uint64_t max_model_bytes() const { return max_model_mb << 20; }

  bool has_oauth_client() const { return !client_id.empty() && !client_secret.empty(); }
};

// Looks a setting up by name; empty optional when it is not given.
using SettingSource = std::function<std::optional<std::string>(const std::string&)>;

// KEY=VALUE lines; blank lines and lines starting with '#' are skipped, and a value
// may be wrapped in single or double quotes.
std::vector<std::pair<std::string, std::string>> parse_env_file(const std::string& text);

// Settings from the environment first, then the values of bridge.env, then defaults.
Settings load_settings(const SettingSource& environment, const SettingSource& env_file);

// The program's real sources: getenv and <program folder>/bridge.env.
Settings load_settings_from_system(const std::filesystem::path& program_folder);

// The one start-up line about missing settings; empty when nothing is missing.
std::string missing_settings_message(const Settings& settings);

}  // namespace bridge
