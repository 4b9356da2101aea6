#pragma once
// The user's folders and the environment, as the operating system names them. On
// Windows both are wide strings: a profile such as C:\Users\Zoë must not pass through
// the ANSI code page. Text towards JSON, Tcl and the log is UTF-8.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

// A variable of the process environment, as UTF-8; nothing when unset.
std::optional<std::string> environment_variable(const std::string& name);

// The user's home (profile) folder; empty when the system names none.
std::filesystem::path home_folder();

// The user's roaming application data folder (Windows: %APPDATA%); empty elsewhere.
std::filesystem::path roaming_app_data_folder();

// UTF-8 text to a path and back; std::filesystem's narrow forms use the ANSI code page
// on Windows.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

}  // namespace bridge
