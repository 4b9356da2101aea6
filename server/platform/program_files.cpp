#include "server/platform/program_files.hpp"

#include "bridge_install_dirs.hpp"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace bridge {
namespace {

std::filesystem::path binary_folder() {
  std::error_code ec;
#if defined(_WIN32)
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return std::filesystem::path(buffer).parent_path();
#elif defined(__APPLE__)
  char buffer[4096];
  uint32_t size = sizeof buffer;
  if (_NSGetExecutablePath(buffer, &size) == 0) return std::filesystem::weakly_canonical(buffer, ec).parent_path();
#else
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
#endif
  return std::filesystem::current_path(ec);
}

}  // namespace

std::filesystem::path program_folder_for(const std::filesystem::path& binary_folder) {
  const auto installed = (binary_folder / DATA_FOLDER_FROM_BINARY).lexically_normal();
  std::error_code ec;
  if (std::filesystem::is_directory(installed, ec)) return installed;
  return binary_folder;
}

std::filesystem::path program_folder() { return program_folder_for(binary_folder()); }

}  // namespace bridge
