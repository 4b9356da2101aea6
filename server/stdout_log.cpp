#include "server/stdout_log.hpp"

#include <iostream>
#include <string>

#include "server/log_text.hpp"

namespace bridge {

void write_log_line(std::ostream& out, std::string_view line) {
  // One write per line, so lines from both threads never interleave mid-line.
  // Escaped here too, so nothing that slipped past a call site can forge a line.
  std::string whole = log_line_escaped(line);
  whole += '\n';
  out << whole << std::flush;
}

void log_to_stdout(std::string_view line) { write_log_line(std::cout, line); }

}  // namespace bridge
