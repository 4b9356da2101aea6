#include "server/platform/user_folders.hpp"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
// After windows.h: these headers rely on its types.
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace bridge {
namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

#if defined(_WIN32)
namespace {

fs::path known_folder(const KNOWNFOLDERID& id) {
  PWSTR folder = nullptr;
  fs::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder))) result = folder;
  CoTaskMemFree(folder);
  return result;
}

std::optional<fs::path> wide_environment_path(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (!value || !*value) return std::nullopt;
  return fs::path(value);
}

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring wide_name = path_from_utf8(name).wstring();
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (!value) return std::nullopt;
  return utf8_of(fs::path(value));
}

// The variables first, as a user or a test may point them elsewhere; the known folders
// when they are unset.
fs::path home_folder() {
  if (auto set = wide_environment_path(L"USERPROFILE")) return *set;
  return known_folder(FOLDERID_Profile);
}

fs::path roaming_app_data_folder() {
  if (auto set = wide_environment_path(L"APPDATA")) return *set;
  return known_folder(FOLDERID_RoamingAppData);
}

#else

std::optional<std::string> environment_variable(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid())) return entry->pw_dir;
  return {};
}

fs::path roaming_app_data_folder() { return {}; }

#endif

}  // namespace bridge
