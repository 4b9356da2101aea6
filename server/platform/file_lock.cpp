#include "server/platform/file_lock.hpp"

#include "server/platform/user_folders.hpp"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace bridge {
namespace {

[[noreturn]] void held_elsewhere(const std::filesystem::path& path) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                          "Another program holds " + utf8_of(path));
}

}  // namespace

#if defined(_WIN32)

struct FileLockWaits::Pending {};
FileLockWaits::FileLockWaits() = default;
FileLockWaits::~FileLockWaits() = default;

namespace {

[[noreturn]] void lock_failed(HANDLE file, DWORD error, const std::filesystem::path& path) {
  CloseHandle(file);
  throw std::system_error(static_cast<int>(error), std::system_category(), "Cannot lock " + utf8_of(path));
}

}  // namespace

// An overlapped lock request, waited for on its event: the system grants it the moment
// the other holder lets go, and a request given up on is cancelled.
FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait, FileLockWaits&) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "Cannot open " + utf8_of(path));
  OVERLAPPED whole{};
  whole.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!whole.hEvent) lock_failed(file, GetLastError(), path);
  DWORD error = ERROR_SUCCESS;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    DWORD moved = 0;
    if (WaitForSingleObject(whole.hEvent, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0) {
      error = GetOverlappedResult(file, &whole, &moved, FALSE) ? ERROR_SUCCESS : GetLastError();
    } else {
      CancelIoEx(file, &whole);
      // The request may have been granted just before the cancel took: closing the
      // file lets go of it then.
      GetOverlappedResult(file, &whole, &moved, TRUE);
      CloseHandle(whole.hEvent);
      CloseHandle(file);
      held_elsewhere(path);
    }
  }
  CloseHandle(whole.hEvent);
  if (error != ERROR_SUCCESS) lock_failed(file, error, path);
  handle_ = file;
}

FileLock::~FileLock() {
  OVERLAPPED whole{};
  UnlockFileEx(static_cast<HANDLE>(handle_), 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(static_cast<HANDLE>(handle_));
}

#else

// A blocking flock(2) on a thread of its own: POSIX has no timed wait for a lock, and
// the thread can stay blocked after the FileLock that started it gave up.
struct FileLockWaits::Pending {
  std::mutex mutex;
  std::condition_variable done;
  int fd = -1;  // the open file the lock is waited for on; the waiter's until finished
  bool finished = false;
  int error = 0;        // of the flock call, once finished
  bool wanted = false;  // a FileLock waits for it now; else a lock granted is let go at once
};

FileLockWaits::FileLockWaits() = default;

FileLockWaits::~FileLockWaits() {
  if (!pending_) return;
  std::lock_guard lock(pending_->mutex);
  pending_->wanted = false;
}

namespace {

int open_lock_file(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot create " + utf8_of(path));
  return fd;
}

void wait_on_thread(std::shared_ptr<FileLockWaits::Pending> pending) {
  std::thread([pending] {
    int rc = 0;
    do {
      rc = ::flock(pending->fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    const int error = rc == 0 ? 0 : errno;
    std::lock_guard lock(pending->mutex);
    pending->finished = true;
    pending->error = error;
    if (!pending->wanted) ::close(std::exchange(pending->fd, -1));  // closing lets go of it
    pending->done.notify_all();
  }).detach();
}

}  // namespace

// flock(2), not fcntl(2): its lock belongs to the open file, so it also excludes a
// second opener in the same process and survives other descriptors being closed.
FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait, FileLockWaits& waits) {
  auto& pending = waits.pending_;
  if (const auto earlier = pending) {
    // Granted after its FileLock gave up, and let go at once: nothing to take over.
    std::lock_guard lock(earlier->mutex);
    if (earlier->finished && earlier->fd < 0) pending.reset();
  }
  if (!pending) {
    const int fd = open_lock_file(path);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "Cannot lock " + utf8_of(path));
    }
    pending = std::make_shared<FileLockWaits::Pending>();
    pending->fd = fd;
    wait_on_thread(pending);
  }
  // A wait an earlier FileLock gave up on is still blocked: this one takes it over.
  std::unique_lock lock(pending->mutex);
  pending->wanted = true;
  if (!pending->done.wait_for(lock, wait, [&] { return pending->finished; })) {
    pending->wanted = false;
    held_elsewhere(path);
  }
  const int fd = std::exchange(pending->fd, -1);
  const int error = pending->error;
  lock.unlock();
  pending.reset();
  if (error != 0) {
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "Cannot lock " + utf8_of(path));
  }
  fd_ = fd;
}

FileLock::~FileLock() { ::close(fd_); }  // closing releases the lock

#endif

}  // namespace bridge
