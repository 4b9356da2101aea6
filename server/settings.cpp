#include "server/settings.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "server/platform/user_folders.hpp"
#include "server/text.hpp"

namespace bridge {
namespace {

std::string trim_line(std::string_view s) { return std::string(trim(s, " \t\r")); }

// A whole number of MB from 1 to 2^20 (1 TB); anything else counts as not set.
std::uint64_t model_limit_mb(const std::string& text, std::uint64_t fallback) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > (1u << 20)) return fallback;
  return value;
}

std::string unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_env_file(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  // Older Notepad saves UTF-8 with a byte order mark, which would hide the first name.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  std::istringstream in(text.starts_with(bom) ? text.substr(bom.size()) : text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = trim_line(line);
    if (t.empty() || t[0] == '#') continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim_line(t.substr(0, eq));
    if (key.rfind("export ", 0) == 0) key = trim_line(key.substr(7));
    out.emplace_back(key, unquote(trim_line(t.substr(eq + 1))));
  }
  return out;
}

Settings load_settings(const SettingSource& environment, const SettingSource& env_file) {
  auto get = [&](const std::string& name, const std::string& fallback) {
    if (auto v = environment(name); v && !v->empty()) return *v;
    if (auto v = env_file(name); v && !v->empty()) return *v;
    return fallback;
  };
  Settings s;
  s.client_id = get("ROBLOX_CLIENT_ID", "");
  s.client_secret = get("ROBLOX_CLIENT_SECRET", "");
  s.redirect_uri = get("ROBLOX_REDIRECT_URI", "http://localhost:" + std::to_string(PORT) + "/roblox/callback");
  s.frontend_url = get("FRONTEND_URL", "https://ondrix.ai");
  s.allowed_origins = {s.frontend_url, "http://localhost:3700", "http://localhost:3000"};
  s.preview_origin_pattern = get("PREVIEW_ORIGIN_PATTERN", R"(https://.*\.preview\.ondrix\.ai)");
  s.api_host = get("ROBLOX_API_HOST", "https://apis.roblox.com");
  s.creator_hub_host = get("ROBLOX_CREATOR_HUB_HOST", "https://create.roblox.com");
  s.test_ca_file = get("BRIDGE_TEST_CA_FILE", "");
  s.max_model_mb = model_limit_mb(get("MAX_MODEL_MB", ""), s.max_model_mb);
  return s;
}

std::optional<std::filesystem::path> user_settings_file(const SettingSource& environment) {
  auto value = [&](const char* name) { return environment(name).value_or(""); };
  std::filesystem::path config_home;
#if defined(_WIN32)
  config_home = path_from_utf8(value("APPDATA"));
#else
  // Relative values are ignored, as the XDG base directory rules ask.
  if (std::filesystem::path xdg = value("XDG_CONFIG_HOME"); xdg.is_absolute())
    config_home = xdg;
  else if (!value("HOME").empty())
    config_home = std::filesystem::path(value("HOME")) / ".config";
#endif
  if (config_home.empty()) return std::nullopt;
  return config_home / SERVICE_NAME / "bridge.env";
}

std::vector<std::filesystem::path> settings_files(const SettingSource& environment,
                                                  const std::filesystem::path& program_folder) {
  std::vector<std::filesystem::path> files;
  if (auto user = user_settings_file(environment)) files.push_back(*user);
#if !defined(_WIN32)
  files.push_back(std::filesystem::path("/etc") / SERVICE_NAME / "bridge.env");
#endif
  files.push_back(program_folder / "bridge.env");
  return files;
}

SettingSource read_env_files(const std::vector<std::filesystem::path>& files) {
  // One table per file; within a file the last line for a name wins.
  std::vector<std::map<std::string, std::string>> tables;
  for (const auto& file : files) {
    std::ifstream f(file);
    if (!f) continue;
    std::stringstream ss;
    ss << f.rdbuf();
    std::map<std::string, std::string> table;
    for (auto& [key, value] : parse_env_file(ss.str())) table[key] = value;
    tables.push_back(std::move(table));
  }
  return [tables = std::move(tables)](const std::string& name) -> std::optional<std::string> {
    for (const auto& table : tables)
      if (auto it = table.find(name); it != table.end() && !it->second.empty()) return it->second;
    return std::nullopt;
  };
}

namespace {

std::optional<std::string> real_environment(const std::string& name) { return environment_variable(name); }

}  // namespace

Settings load_settings_from_system(const std::filesystem::path& program_folder) {
  return load_settings(real_environment, read_env_files(settings_files(real_environment, program_folder)));
}

std::string readable_by_others_warning(const std::filesystem::path& file) {
#if defined(_WIN32)
  (void)file;  // the profile folder is private by default; ACLs are not inspected
  return {};
#else
  using std::filesystem::perms;
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return {};
  if ((status.permissions() & (perms::group_read | perms::others_read)) == perms::none) return {};
  return "[Settings] " + utf8_of(file) + " can be read by other users; it may hold ROBLOX_CLIENT_SECRET (chmod 600 " +
         utf8_of(file) + ")";
#endif
}

std::string user_settings_warning() {
  const auto file = user_settings_file(real_environment);
  return file ? readable_by_others_warning(*file) : std::string();
}

std::string missing_settings_message(const Settings& settings) {
  std::string missing;
  if (settings.client_id.empty()) missing = "ROBLOX_CLIENT_ID";
  if (settings.client_secret.empty()) missing += std::string(missing.empty() ? "" : " and ") + "ROBLOX_CLIENT_SECRET";
  if (missing.empty()) return {};
  return "[OAuth] " + missing +
         " not set: connecting a Roblox account is unavailable until it is set in the environment or in bridge.env";
}

}  // namespace bridge
