#pragma once
// Log lines go to standard output as whole lines; the window reads them from there.
#include <iostream>
#include <string>
#include <string_view>

namespace bridge {

inline void log_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::cout << line << std::flush;
}

}  // namespace bridge
