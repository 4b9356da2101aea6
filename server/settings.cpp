#include "server/settings.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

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
  std::istringstream in(text);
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

Settings load_settings_from_system(const std::filesystem::path& program_folder) {
  std::vector<std::pair<std::string, std::string>> file_values;
  if (std::ifstream f(program_folder / "bridge.env"); f) {
    std::stringstream ss;
    ss << f.rdbuf();
    file_values = parse_env_file(ss.str());
  }
  auto environment = [](const std::string& name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
  };
  auto env_file = [&](const std::string& name) -> std::optional<std::string> {
    for (auto it = file_values.rbegin(); it != file_values.rend(); ++it)
      if (it->first == name) return it->second;
    return std::nullopt;
  };
  return load_settings(environment, env_file);
}

std::string missing_settings_message(const Settings& settings) {
  std::string missing;
  if (settings.client_id.empty()) missing = "ROBLOX_CLIENT_ID";
  if (settings.client_secret.empty())
    missing += std::string(missing.empty() ? "" : " and ") + "ROBLOX_CLIENT_SECRET";
  if (missing.empty()) return {};
  return "[OAuth] " + missing + " not set: connecting a Roblox account is unavailable until it is set in the environment or in bridge.env";
}

}  // namespace bridge
