#include "server/platform/program_files.hpp"

#include "bridge_install_dirs.hpp"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <mach-o/dyld.h>
#endif

namespace bridge {
namespace fs = std::filesystem;

fs::path program_binary() {
#if defined(_WIN32)
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return fs::path(buffer);
#elif defined(__APPLE__)
  // _NSGetExecutablePath gives the path the program was started by, which may pass
  // through links (a link to the bundle's binary); realpath(3) gives the bundle itself.
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // asks for the size the path needs
  std::string started(size, '\0');
  if (_NSGetExecutablePath(started.data(), &size) == 0) {
    char real[PATH_MAX];
    if (::realpath(started.c_str(), real)) return fs::path(real);
  }
#else
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe;
#endif
  return {};
}

fs::path program_folder_for(Platform platform, const fs::path& binary_folder,
                            const std::function<bool(const fs::path&)>& is_folder) {
  // An application bundle keeps the binary in Name.app/Contents/MacOS and everything
  // else the program brings in Name.app/Contents/Resources.
  if (platform == Platform::macos && binary_folder.filename() == "MacOS" &&
      binary_folder.parent_path().filename() == "Contents" &&
      binary_folder.parent_path().parent_path().extension() == ".app") {
    return binary_folder.parent_path() / "Resources";
  }
  const auto installed = (binary_folder / DATA_FOLDER_FROM_BINARY).lexically_normal();
  if (is_folder(installed)) return installed;
  return binary_folder;
}

fs::path program_folder() {
  std::error_code ec;
  const fs::path binary = program_binary();
  const fs::path binary_folder = binary.empty() ? fs::current_path(ec) : binary.parent_path();
  return program_folder_for(this_platform, binary_folder, [](const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec);
  });
}

}  // namespace bridge
