#include "server/settings.hpp"

#include <charconv>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string_view>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "server/log_text.hpp"
#include "server/platform/settings_folder.hpp"
#include "server/platform/small_file.hpp"
#include "server/platform/user_folders.hpp"
#include "server/text.hpp"

namespace bridge {
namespace {

std::string trim_line(std::string_view s) { return std::string(trim(s, " \t\r")); }

// A whole number of MB from 1 to 2^20 (1 TB); nothing otherwise.
std::optional<std::uint64_t> model_limit_mb(const std::string& text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > (1u << 20)) return std::nullopt;
  return value;
}

bool is_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A DNS name: labels of letters, digits and inner hyphens, none empty or longer than 63.
bool is_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (label.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
        std::string_view::npos)
      return false;
    if (dot == host.size()) return true;
    start = dot + 1;
  }
}

// A DNS name, a dotted IPv4 address of four parts, or an IPv6 address in brackets. A name
// whose last label is a number is read as an IPv4 address, as URL parsers read it.
bool is_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return boost::urls::parse_ipv6_address(host.substr(1, host.size() - 2)).has_value();
  const auto last_dot = host.rfind('.');
  const std::string_view last_label = last_dot == std::string_view::npos ? host : host.substr(last_dot + 1);
  if (is_digits(last_label)) return boost::urls::parse_ipv4_address(host).has_value();
  return is_dns_name(host);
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

std::optional<std::string> https_origin_problem(std::string_view value) {
  for (unsigned char c : value)
    if (c <= 0x20 || c >= 0x7f) return "it holds spaces, control characters or characters outside ASCII";
  constexpr std::string_view scheme = "https://";
  if (value.substr(0, scheme.size()) != scheme) return "it does not start with https://";
  const auto authority = value.substr(scheme.size());
  if (authority.find_first_of("/?#\\") != std::string_view::npos) return "it has a path, query or fragment";
  if (authority.find('@') != std::string_view::npos) return "it has user info";
  std::string_view host = authority;
  if (const auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    if (!is_port(authority.substr(colon + 1))) return "its port is not a number from 1 to 65535";
  }
  if (!is_host(host)) return "its host name is empty or not valid";
  return std::nullopt;
}

Settings load_settings(const SettingSource& environment, const SettingSource& env_file, const LogSink& log) {
  auto get = [&](const std::string& name, const std::string& fallback) {
    if (auto v = environment(name); v && !v->empty()) return *v;
    if (auto v = env_file(name); v && !v->empty()) return *v;
    return fallback;
  };
  auto not_used = [&](const std::string& name, const std::string& value, const std::string& why,
                      const std::string& instead) {
    if (log) log("[Settings] " + name + "=" + log_text(value) + " is not used: " + why + "; using " + instead);
  };
  // An https origin; another value counts as not set, so the secret never goes out in clear.
  auto origin = [&](const std::string& name, const std::string& fallback) {
    std::string value = get(name, fallback);
    if (value.size() > 8 && value.back() == '/') value.pop_back();  // "https://host/" is meant as the origin
    if (auto problem = https_origin_problem(value)) {
      not_used(name, value, *problem + " (it must be https://host[:port])", fallback);
      return fallback;
    }
    return value;
  };
  Settings s;
  s.client_id = get("ROBLOX_CLIENT_ID", "");
  s.client_secret = get("ROBLOX_CLIENT_SECRET", "");
  s.redirect_uri = get("ROBLOX_REDIRECT_URI", "http://localhost:" + std::to_string(PORT) + "/roblox/callback");
  s.frontend_url = get("FRONTEND_URL", "https://ondrix.ai");
  s.allowed_origins = {s.frontend_url, "http://localhost:3700", "http://localhost:3000"};
  s.preview_origin_pattern = get("PREVIEW_ORIGIN_PATTERN", R"(https://.*\.preview\.ondrix\.ai)");
  s.api_host = origin("ROBLOX_API_HOST", "https://apis.roblox.com");
  s.creator_hub_host = origin("ROBLOX_CREATOR_HUB_HOST", "https://create.roblox.com");
  s.test_ca_file = get("BRIDGE_TEST_CA_FILE", "");
  if (const std::string limit = get("MAX_MODEL_MB", ""); !limit.empty()) {
    if (const auto mb = model_limit_mb(limit))
      s.max_model_mb = *mb;
    else
      not_used("MAX_MODEL_MB", limit, "it is not a whole number from 1 to 1048576", std::to_string(s.max_model_mb));
  }
  if (const std::string simplify = get("MODEL_SIMPLIFY", ""); !simplify.empty()) {
    if (simplify == "0" || simplify == "1")
      s.model_simplify = simplify == "1";
    else
      not_used("MODEL_SIMPLIFY", simplify, "it is neither 0 nor 1", "1");
  }
  return s;
}

std::optional<std::filesystem::path> user_settings_file(const SettingSource& environment) {
  auto value = [&](const char* name) { return path_from_utf8(environment(name).value_or("")); };
  const auto folder = user_settings_folder_in(
      this_platform,
      {.xdg_config_home = value("XDG_CONFIG_HOME"), .home = value("HOME"), .app_data = value("APPDATA")});
  if (!folder) return std::nullopt;
  return *folder / "bridge.env";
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

namespace {

// A bridge.env is read only when it is a small regular file of text.
SmallFile read_settings_file(const std::filesystem::path& file) {
  SmallFile read = read_small_file(file, MAX_SETTINGS_FILE_BYTES);
  if (read.outcome == SmallFile::Outcome::read && read.text.find('\0') != std::string::npos) {
    read.outcome = SmallFile::Outcome::refused;
    read.reason = "it holds binary data";
  }
  return read;
}

}  // namespace

SettingSource read_env_files(const std::vector<std::filesystem::path>& files, const LogSink& log) {
  // One table per file; within a file the last line for a name wins.
  std::vector<std::map<std::string, std::string>> tables;
  for (const auto& file : files) {
    const SmallFile read = read_settings_file(file);
    if (read.outcome == SmallFile::Outcome::refused && log)
      log("[Settings] " + log_text(utf8_of(file)) + " is skipped: " + read.reason);
    if (read.outcome != SmallFile::Outcome::read) continue;
    std::map<std::string, std::string> table;
    for (auto& [key, value] : parse_env_file(read.text)) table[key] = value;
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

Settings load_settings_from_system(const std::filesystem::path& program_folder, const LogSink& log) {
  return load_settings(real_environment, read_env_files(settings_files(real_environment, program_folder), log), log);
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
  // A skipped file holds no setting; its one line says why it is skipped.
  if (read_settings_file(file).outcome != SmallFile::Outcome::read) return {};
  return "[Settings] " + utf8_of(file) + " can be read by other users; it may hold ROBLOX_CLIENT_SECRET (chmod 600 " +
         utf8_of(file) + ")";
#endif
}

std::string user_settings_warning() {
  const auto file = user_settings_file(real_environment);
  return file ? readable_by_others_warning(*file) : std::string();
}

std::string missing_oauth_settings(const Settings& settings) {
  // A client id alone signs in as a public client; the secret is optional.
  return settings.client_id.empty() ? "ROBLOX_CLIENT_ID" : "";
}

std::filesystem::path settings_file_to_edit(const std::filesystem::path& program_folder) {
  if (auto file = user_settings_file(real_environment)) return *file;
  return program_folder / "bridge.env";
}

std::string missing_settings_message(const Settings& settings) {
  const std::string missing = missing_oauth_settings(settings);
  if (missing.empty()) return {};
  return "[OAuth] " + missing +
         " not set: connecting a Roblox account is unavailable until it is set in the environment or in bridge.env";
}

std::string oauth_not_set_up_detail(const Settings& settings, const std::filesystem::path& settings_file) {
  return "Roblox sign-in is not set up in Ondrix Roblox Bridge: " + missing_oauth_settings(settings) +
         " is missing. Add it to " + utf8_of(settings_file) +
         " (clicking Roblox Account in the bridge's window opens that folder), then restart the bridge.";
}

}  // namespace bridge
