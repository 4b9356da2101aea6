#include "server/platform/append_file.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace bridge {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error) { throw std::system_error(error ? error : EIO, std::generic_category()); }

#if !defined(_WIN32)
// Missing folders are created private to the user, as the XDG base directory rules ask.
void create_private_folders(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  if (folder.has_relative_path() && folder.parent_path() != folder) create_private_folders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno);
}

FileHandle open_private(const fs::path& path) {
  create_private_folders(path.parent_path());
  // The folder itself must not be a link: chmod through one would change a folder the
  // link points to, perhaps one shared with other users.
  int folder_fd = -1;
  do {
    folder_fd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (folder_fd < 0 && errno == EINTR);
  if (folder_fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) throw std::runtime_error("The log folder is a symbolic link");
    fail(errno);
  }
  const FileHandle folder = FileHandle::adopt(folder_fd, path.parent_path());
  // The file is private on its own; a folder we may not change is no reason to stop.
  (void)::fchmod(folder.descriptor(), 0700);
  // Never through a link planted in the file's place; not inherited by spawned openers;
  // never waiting for a reader when a pipe stands in the file's place.
  int fd = -1;
  do {
    fd = ::openat(folder.descriptor(), path.filename().c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail(errno);
  FileHandle file = FileHandle::adopt(fd, path);
  struct stat status {};
  if (::fstat(file.descriptor(), &status) != 0) fail(errno);
  // A pipe or device would stall the writer once nobody reads it.
  if (!S_ISREG(status.st_mode)) throw std::runtime_error("Not a regular file");
  // A second name for the file is as good as a link: writing (and the chmod below)
  // would reach a file somebody else placed.
  if (status.st_nlink > 1) throw std::runtime_error("The file has more than one link");
  const int flags = ::fcntl(file.descriptor(), F_GETFL);
  if (flags == -1 || ::fcntl(file.descriptor(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail(errno);
  // A file left by an older run keeps the mode it had; tighten it.
  if (::fchmod(file.descriptor(), 0600) != 0) fail(errno);
  return file;
}
#endif

}  // namespace

#if defined(_WIN32)
AppendFile::AppendFile(const fs::path& path) {
  fs::create_directories(path.parent_path());  // throws filesystem_error, a system_error
  // The wide path: the profile folder may hold characters outside the ANSI code page.
  errno = 0;
  out_.open(path, std::ios::binary | std::ios::app);
  if (!out_) fail(errno);
  std::error_code ec;
  size_at_open_ = fs::file_size(path, ec);
  if (ec) size_at_open_ = 0;
}

void AppendFile::write(std::string_view bytes) {
  errno = 0;
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out_.flush();
  if (!out_) fail(errno);
}
#else
AppendFile::AppendFile(const fs::path& path) : file_(open_private(path)) {
  struct stat status {};
  if (::fstat(file_.descriptor(), &status) != 0) fail(errno);
  size_at_open_ = static_cast<std::uintmax_t>(status.st_size);
}

void AppendFile::write(std::string_view bytes) { file_.write_all(bytes); }
#endif

}  // namespace bridge
