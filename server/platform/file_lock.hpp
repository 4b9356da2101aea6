#pragma once
// An exclusive lock between processes, held on a lock file for as long as the object
// lives. Two copies of the program (or two objects in one process) that lock the same
// path take turns.
#include <filesystem>

namespace bridge {

class FileLock {
 public:
  // Creates the lock file when missing (readable by the user alone) and waits for the
  // lock. Throws std::system_error naming the path when either fails.
  explicit FileLock(const std::filesystem::path& path);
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
