#pragma once
// Settings of the bridge: the OAuth client, the web app's origins and Roblox's hosts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge_version.hpp"
#include "server/log_text.hpp"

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
  std::string api_host;          // an origin: https://host[:port]; its paths in roblox/roblox_paths.hpp
  std::string creator_hub_host;  // an origin: https://host[:port]
  // Extra CA file for outbound TLS; only the tests and the fake Roblox set it.
  std::string test_ca_file;
  // Largest model download, and largest model taken out of a ZIP, in MB of 2^20 bytes.
  std::uint64_t max_model_mb = 256;
  // Meshes above Roblox's triangle budget are simplified before they are sent (0: off).
  bool model_simplify = true;

  std::uint64_t max_model_bytes() const { return max_model_mb << 20; }

  // A client id is enough: without a secret the bridge is a public client (PKCE only).
  bool has_oauth_client() const { return !client_id.empty(); }
  bool public_client() const { return client_secret.empty(); }
};

// Looks a setting up by name; empty optional when it is not given.
using SettingSource = std::function<std::optional<std::string>(const std::string&)>;

// KEY=VALUE lines; blank lines and lines starting with '#' are skipped, and a value
// may be wrapped in single or double quotes.
std::vector<std::pair<std::string, std::string>> parse_env_file(const std::string& text);

// Settings from the environment first, then the values of bridge.env, then defaults. A
// value that cannot be used counts as not set, with one line to `log` saying why.
Settings load_settings(const SettingSource& environment, const SettingSource& env_file, const LogSink& log = {});

// Why `value` is not an origin of the form https://host[:port]; nothing when it is one.
std::optional<std::string> https_origin_problem(std::string_view value);

// The largest bridge.env that is read.
constexpr std::size_t MAX_SETTINGS_FILE_BYTES = 64 * 1024;

// The user's bridge.env: $XDG_CONFIG_HOME/ondrix-roblox-bridge (else ~/.config/...;
// %APPDATA%\ondrix-roblox-bridge on Windows, ~/Library/Application Support/... on
// macOS); none when no such folder can be named.
std::optional<std::filesystem::path> user_settings_file(const SettingSource& environment);

// The bridge.env files read after the environment, first one first: the user's, the
// administrator's (/etc/ondrix-roblox-bridge, not on Windows), the program's own.
std::vector<std::filesystem::path> settings_files(const SettingSource& environment,
                                                  const std::filesystem::path& program_folder);

// The values of several bridge.env files: a setting comes from the first file that gives
// it. Files that do not exist are skipped; so is one that is not a regular file, is
// larger than MAX_SETTINGS_FILE_BYTES or holds binary data, with one line to `log`.
SettingSource read_env_files(const std::vector<std::filesystem::path>& files, const LogSink& log = {});

// The program's real sources: getenv, then the files of settings_files.
Settings load_settings_from_system(const std::filesystem::path& program_folder, const LogSink& log = {});

// One line when the file exists and other users may read it (it may hold the client
// secret); empty otherwise.
std::string readable_by_others_warning(const std::filesystem::path& file);

// That line for the user's bridge.env of the real environment.
std::string user_settings_warning();

// The one start-up line about a missing client id; empty when it is set (the secret is
// optional: without it the bridge signs in as a public client).
std::string missing_settings_message(const Settings& settings);

// The OAuth client settings that are not set, as "A" or "A and B"; empty when none.
std::string missing_oauth_settings(const Settings& settings);

// The bridge.env a person should edit: the user's own, else the program's.
std::filesystem::path settings_file_to_edit(const std::filesystem::path& program_folder);

// The refusal of a sign-in while the OAuth client is not set: what is missing, where to
// add it and that a restart follows.
std::string oauth_not_set_up_detail(const Settings& settings, const std::filesystem::path& settings_file);

}  // namespace bridge
