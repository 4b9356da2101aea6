#pragma once
// An exclusive lock between processes, held on a lock file for as long as the object
// lives. Two copies of the program (or two objects in one process) that lock the same
// path take turns.
#include <chrono>
#include <filesystem>
#include <memory>

namespace bridge {

// A wait for the lock that a FileLock gave up on, kept by its owner for the next
// FileLock on the same path: a lock held elsewhere for long then costs one waiting
// thread, not one for every attempt.
class FileLockWaits {
 public:
  FileLockWaits();
  ~FileLockWaits();
  FileLockWaits(const FileLockWaits&) = delete;
  FileLockWaits& operator=(const FileLockWaits&) = delete;

  struct Pending;

 private:
  friend class FileLock;
  std::shared_ptr<Pending> pending_;
};

class FileLock {
 public:
  // Creates the lock file when missing (readable by the user alone) and waits for the
  // lock, blocked in the system (so a lock let go is taken at once), for at most `wait`:
  // a copy that holds it for long (stopped in a debugger, say) can never hold this one
  // up for longer. Throws std::system_error naming the path when the file cannot be
  // opened or the lock not had in time.
  FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait, FileLockWaits& waits);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int handle_ = -1;
#endif
};

}  // namespace bridge
