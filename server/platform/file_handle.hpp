#pragma once
// A POSIX file descriptor with one owner. Every call retries EINTR and throws
// std::system_error naming the call and the path; the destructor closes the descriptor
// on every path.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#if !defined(_WIN32)
#include <sys/types.h>

namespace bridge {

// Flushes a descriptor's data to the disk itself: fsync(2), on macOS fcntl(F_FULLFSYNC).
// Retries EINTR; 0, or the errno of the failure.
int full_sync(int descriptor);

class FileHandle {
 public:
  // open(2); throws "Cannot create <path>" (with O_CREAT) or "Cannot open <path>".
  FileHandle(const std::filesystem::path& path, int flags, mode_t mode = 0);
  // open(2) without throwing: nothing when it fails.
  static std::optional<FileHandle> try_open(const std::filesystem::path& path, int flags);
  // Takes ownership of a descriptor opened elsewhere (openat, say).
  static FileHandle adopt(int fd, std::filesystem::path path) { return FileHandle(fd, std::move(path)); }

  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int descriptor() const { return fd_; }

  void write_all(std::string_view bytes);  // "Cannot write <path>"
  void sync();                             // full_sync: "Cannot flush <path>"
  void close();                            // "Cannot close <path>"; closes once either way

 private:
  FileHandle(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  [[noreturn]] void fail(const char* what, int error) const;

  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace bridge
#endif
