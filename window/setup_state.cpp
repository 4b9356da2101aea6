#include "window/setup_state.hpp"

#include <fstream>
#include <system_error>

#include "server/platform/user_folders.hpp"
#include "server/settings.hpp"

namespace bridge {

std::optional<SetupNeed> setup_need(const Settings& settings, const std::filesystem::path& settings_file) {
  std::string missing = missing_oauth_settings(settings);
  if (missing.empty()) return std::nullopt;
  return SetupNeed{std::move(missing), settings_file};
}

std::string not_set_up_tooltip(const SetupNeed& need) {
  // The folder on a line of its own: a long path wraps less, and never in the file's name.
  return "Roblox sign-in is not set up: " + need.missing + " is missing.\n\nAdd it to " +
         utf8_of(need.settings_file.filename()) + " in\n" + utf8_of(need.settings_file.parent_path()) +
         "\n\nClick to open that folder. Restart the bridge after changing the file.";
}

std::string settings_template() {
  return "# Settings of Ondrix Roblox Bridge: one NAME=value a line; lines starting with # are\n"
         "# ignored. Restart the bridge after a change.\n"
         "#\n"
         "# The OAuth 2.0 app of your Roblox account (Creator Dashboard, Credentials, OAuth 2.0\n"
         "# Apps), with the redirect URL http://localhost:5330/roblox/callback and the scopes\n"
         "# openid, profile, asset:read and asset:write. Fill in its client ID. Without a secret\n"
         "# the bridge signs in as a public client (PKCE alone), as an installed program should;\n"
         "# set the secret only for a confidential app, and keep this file private then.\n"
         "ROBLOX_CLIENT_ID=\n"
         "# ROBLOX_CLIENT_SECRET=\n";
}

std::string prepare_settings_file(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return ec.message();
  if (std::filesystem::exists(file, ec) || ec) return ec ? ec.message() : std::string();
  {
    std::ofstream out(file, std::ios::binary);
    if (!out) return "it cannot be created";
    out << settings_template();
    if (!out.flush()) return "it cannot be written";
  }
  using std::filesystem::perms;
  std::filesystem::permissions(file, perms::owner_read | perms::owner_write, ec);
  return {};
}

}  // namespace bridge
