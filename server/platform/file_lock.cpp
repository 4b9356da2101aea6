#include "server/platform/file_lock.hpp"

#include "server/platform/user_folders.hpp"

#include <cerrno>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace bridge {
namespace {

// Short enough that a lock let go is taken at once, long enough to cost nothing.
constexpr std::chrono::milliseconds RETRY_STEP{20};

// Calls `try_once` until it succeeds or `wait` has passed; false on time-out.
template <class TryOnce>
bool within(std::chrono::milliseconds wait, TryOnce try_once) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!try_once()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(RETRY_STEP);
  }
  return true;
}

[[noreturn]] void held_elsewhere(const std::filesystem::path& path) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                          "Another program holds " + utf8_of(path));
}

}  // namespace

#if defined(_WIN32)

FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "Cannot open " + utf8_of(path));
  DWORD error = ERROR_SUCCESS;
  const bool locked = within(wait, [&] {
    OVERLAPPED whole{};
    error = ERROR_SUCCESS;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
      return true;
    error = GetLastError();
    return error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING;  // anything else ends the wait
  });
  if (!locked || error != ERROR_SUCCESS) {
    CloseHandle(file);
    if (!locked) held_elsewhere(path);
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
FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  do {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot create " + utf8_of(path));
  int error = 0;
  const bool locked = within(wait, [&] {
    error = 0;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    error = errno;
    return error != EWOULDBLOCK && error != EINTR;  // anything else ends the wait
  });
  if (!locked || error != 0) {
    ::close(fd_);
    if (!locked) held_elsewhere(path);
    throw std::system_error(error, std::generic_category(), "Cannot lock " + utf8_of(path));
  }
}

FileLock::~FileLock() { ::close(fd_); }  // closing releases the lock

#endif

}  // namespace bridge
