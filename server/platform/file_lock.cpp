#include "server/platform/file_lock.hpp"

#include "server/platform/user_folders.hpp"

#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace bridge {

#if defined(_WIN32)

FileLock::FileLock(const std::filesystem::path& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "Cannot open " + utf8_of(path));
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    throw std::system_error(static_cast<int>(error), std::system_category(), "Cannot lock " + utf8_of(path));
  }
  handle_ = file;
}

FileLock::~FileLock() {
  OVERLAPPED whole{};
  UnlockFileEx(static_cast<HANDLE>(handle_), 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(static_cast<HANDLE>(handle_));
}

#else

// flock(2), not fcntl(2): its lock belongs to the open file, so it also excludes a
// second opener in the same process and survives other descriptors being closed.
FileLock::FileLock(const std::filesystem::path& path) {
  do {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot create " + utf8_of(path));
  int rc = 0;
  do {
    rc = ::flock(fd_, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "Cannot lock " + utf8_of(path));
  }
}

FileLock::~FileLock() { ::close(fd_); }  // closing releases the lock

#endif

}  // namespace bridge
