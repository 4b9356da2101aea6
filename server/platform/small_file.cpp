#include "server/platform/small_file.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/platform/file_handle.hpp"
#endif

namespace bridge {
namespace {

SmallFile refused(std::string reason) { return {SmallFile::Outcome::refused, {}, std::move(reason)}; }

std::string too_large(std::size_t max_bytes) {
  return "it is larger than " + std::to_string(max_bytes / 1024) + " KiB";
}

}  // namespace

#if defined(_WIN32)

SmallFile read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    if (status.type() == std::filesystem::file_type::not_found || ec == std::errc::no_such_file_or_directory) return {};
    return refused(ec.message());
  }
  if (status.type() != std::filesystem::file_type::regular) return refused("it is not a regular file");
  if (std::filesystem::file_size(path, ec) > max_bytes && !ec) return refused(too_large(max_bytes));
  std::ifstream in(path, std::ios::binary);
  if (!in) return refused("it cannot be opened");
  std::string text(max_bytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > max_bytes) return refused(too_large(max_bytes));
  return {SmallFile::Outcome::read, std::move(text), {}};
}

#else

SmallFile read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so a pipe nobody writes to cannot hold the open.
  auto file = FileHandle::try_open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!file) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return refused(std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(file->descriptor(), &info) != 0) return refused(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return refused("it is not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return refused(too_large(max_bytes));
  // Read one byte past the bound, so a file that grew meanwhile is still refused.
  std::string text(max_bytes + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t got = ::read(file->descriptor(), text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return refused(std::strerror(errno));
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > max_bytes) return refused(too_large(max_bytes));
  text.resize(have);
  return {SmallFile::Outcome::read, std::move(text), {}};
}

#endif

}  // namespace bridge
