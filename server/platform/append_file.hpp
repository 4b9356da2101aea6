#pragma once
// A file private to the user, opened for appending: the log file's storage.
#include <cstdint>
#include <filesystem>
#include <string_view>

#if defined(_WIN32)
#include <fstream>
#else
#include "server/platform/file_handle.hpp"
#endif

namespace bridge {

class AppendFile {
 public:
  // Creates the missing folders and opens or creates the file for appending. On POSIX
  // the file's own folder is made private (0700) and the file too (0600), also when they
  // exist already. Throws std::system_error.
  explicit AppendFile(const std::filesystem::path& path);

  // Writes all of `bytes` at the end of the file, unbuffered; throws std::system_error.
  void write(std::string_view bytes);

  // The file's size when it was opened.
  std::uintmax_t size_at_open() const { return size_at_open_; }

 private:
#if defined(_WIN32)
  std::ofstream out_;
#else
  FileHandle file_;
#endif
  std::uintmax_t size_at_open_ = 0;
};

}  // namespace bridge
