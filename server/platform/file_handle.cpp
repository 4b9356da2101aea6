#include "server/platform/file_handle.hpp"

#include "server/platform/user_folders.hpp"

#if !defined(_WIN32)
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace bridge {
namespace {

int open_retrying(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FileHandle::FileHandle(const std::filesystem::path& path, int flags, mode_t mode) : path_(path) {
  fd_ = open_retrying(path, flags, mode);
  if (fd_ < 0) fail((flags & O_CREAT) ? "Cannot create" : "Cannot open", errno);
}

std::optional<FileHandle> FileHandle::try_open(const std::filesystem::path& path, int flags) {
  const int fd = open_retrying(path, flags, 0);
  if (fd < 0) return std::nullopt;
  return FileHandle(fd, path);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

void FileHandle::write_all(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Cannot write", errno);
    written += static_cast<std::size_t>(n);
  }
}

int full_sync(int descriptor) {
  int rc = 0;
#if defined(__APPLE__)
  // On macOS fsync(2) only hands the data to the drive, which may keep it in its cache
  // through a power cut; Apple documents F_FULLFSYNC for data that must be on the disk.
  // File systems that do not support it refuse it, and get fsync.
  do {
    rc = ::fcntl(descriptor, F_FULLFSYNC);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return 0;
#endif
  do {
    rc = ::fsync(descriptor);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

void FileHandle::sync() {
  if (const int error = full_sync(fd_)) fail("Cannot flush", error);
}

void FileHandle::close() {
  // close(2) is not retried: on Linux the descriptor is gone even when it reports EINTR.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) fail("Cannot close", errno);
}

void FileHandle::fail(const char* what, int error) const {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + utf8_of(path_));
}

}  // namespace bridge
#endif
