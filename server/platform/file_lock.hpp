#pragma once
// An exclusive lock between processes, held on a lock file for as long as the object
// lives. Two copies of the program (or two objects in one process) that lock the same
// path take turns.
#include <chrono>
#include <filesystem>

namespace bridge {

class FileLock {
 public:
  // Creates the lock file when missing (readable by the user alone) and tries for the
  // lock until `wait` has passed, in short steps: a copy that holds it for long (stopped
  // in a debugger, say) can never hold this one up for longer. Throws std::system_error
  // naming the path when the file cannot be opened or the lock not had in time.
  FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace bridge
