#pragma once
// Where the service's log lines go. Standard output by default, where the window's
// activity feed reads them; tests plug in their own sink and read the lines back.
#include <iosfwd>
#include <string_view>

#include "server/log_text.hpp"

namespace bridge {

// Writes the line, escaped once more, and its line end to `out` in one piece, then
// flushes.
void write_log_line(std::ostream& out, std::string_view line);

// write_log_line to standard output.
void log_to_stdout(std::string_view line);

}  // namespace bridge
