#include "server/log/log.hpp"

#include <iostream>
#include <string>

namespace bridge {

void log_to_stdout(std::string_view line) {
  // One write per line, so lines from both threads never interleave mid-line.
  std::string whole(line);
  whole += '\n';
  std::cout << whole << std::flush;
}

}  // namespace bridge
