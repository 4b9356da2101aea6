#pragma once
// Where the service's log lines go. Standard output by default, where the window's
// activity feed reads them; tests plug in their own sink and read the lines back.
#include <string_view>

#include "server/log_text.hpp"

namespace bridge {

// Writes the line and its line end to standard output in one piece, then flushes.
void log_to_stdout(std::string_view line);

}  // namespace bridge
