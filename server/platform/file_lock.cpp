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

// The lock file as the system holds it open, and the few calls made on it.
#if defined(_WIN32)
using Native = HANDLE;
const Native NO_FILE = INVALID_HANDLE_VALUE;

Native open_lock_file(const std::filesystem::path& path) {
  // Synchronous: a lock request without LOCKFILE_FAIL_IMMEDIATELY blocks until granted.
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "Cannot open " + utf8_of(path));
  return file;
}

// Empty when locked; std::errc::resource_unavailable_try_again when held elsewhere and
// `block` is false.
std::error_code lock(Native file, bool block) {
  OVERLAPPED whole{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (block ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  return {static_cast<int>(error), std::system_category()};
}

void close_lock_file(Native file) {
  OVERLAPPED whole{};
  UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(file);
}

Native to_native(void* handle) { return static_cast<HANDLE>(handle); }
void* from_native(Native file) { return file; }
#else
using Native = int;
constexpr Native NO_FILE = -1;

Native open_lock_file(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot create " + utf8_of(path));
  return fd;
}

// flock(2), not fcntl(2): its lock belongs to the open file, so it also excludes a
// second opener in the same process and survives other descriptors being closed.
std::error_code lock(Native fd, bool block) {
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | (block ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};
  if (errno == EWOULDBLOCK) return std::make_error_code(std::errc::resource_unavailable_try_again);
  return {errno, std::generic_category()};
}

void close_lock_file(Native fd) { ::close(fd); }  // closing lets go of the lock

Native to_native(int fd) { return fd; }
int from_native(Native fd) { return fd; }
#endif

bool held_elsewhere(const std::error_code& error) {
  return error == std::make_error_code(std::errc::resource_unavailable_try_again);
}

}  // namespace

// A blocking lock request on a thread of its own: neither system has a timed wait for
// a file lock that works everywhere (Wine never completes an overlapped one), and the
// thread can stay blocked after the FileLock that started it gave up.
struct FileLockWaits::Pending {
  std::mutex mutex;
  std::condition_variable done;
  Native file = NO_FILE;  // the open lock file the wait is on; the waiter's until finished
  bool finished = false;
  std::error_code error;  // of the lock request, once finished
  bool wanted = false;    // a FileLock waits for it now; else a lock granted is let go at once
};

FileLockWaits::FileLockWaits() = default;

FileLockWaits::~FileLockWaits() {
  if (!pending_) return;
  std::lock_guard lock(pending_->mutex);
  pending_->wanted = false;
}

namespace {

void wait_on_thread(std::shared_ptr<FileLockWaits::Pending> pending) {
  std::thread([pending] {
    const std::error_code error = lock(pending->file, true);
    std::lock_guard guard(pending->mutex);
    pending->finished = true;
    pending->error = error;
    if (!pending->wanted) close_lock_file(std::exchange(pending->file, NO_FILE));
    pending->done.notify_all();
  }).detach();
}

[[noreturn]] void fail(const std::error_code& error, const std::filesystem::path& path) {
  if (held_elsewhere(error)) throw std::system_error(error, "Another program holds " + utf8_of(path));
  throw std::system_error(error, "Cannot lock " + utf8_of(path));
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait, FileLockWaits& waits) {
  auto& pending = waits.pending_;
  if (const auto earlier = pending) {
    // Granted after its FileLock gave up, and let go at once: nothing to take over.
    std::lock_guard guard(earlier->mutex);
    if (earlier->finished && earlier->file == NO_FILE) pending.reset();
  }
  if (!pending) {
    const Native file = open_lock_file(path);
    const std::error_code error = lock(file, false);
    if (!error) {
      handle_ = from_native(file);
      return;
    }
    if (!held_elsewhere(error)) {
      close_lock_file(file);
      fail(error, path);
    }
    pending = std::make_shared<FileLockWaits::Pending>();
    pending->file = file;
    wait_on_thread(pending);
  }
  // A wait an earlier FileLock gave up on may still be blocked: this one takes it over.
  std::unique_lock guard(pending->mutex);
  pending->wanted = true;
  if (!pending->done.wait_for(guard, wait, [&] { return pending->finished; })) {
    pending->wanted = false;
    fail(std::make_error_code(std::errc::resource_unavailable_try_again), path);
  }
  const Native file = std::exchange(pending->file, NO_FILE);
  const std::error_code error = pending->error;
  guard.unlock();
  pending.reset();
  if (error) {
    close_lock_file(file);
    fail(error, path);
  }
  handle_ = from_native(file);
}

FileLock::~FileLock() { close_lock_file(to_native(handle_)); }

}  // namespace bridge
