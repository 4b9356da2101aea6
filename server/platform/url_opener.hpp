#pragma once
#include <string>

namespace bridge {

// Hands a URL to the system's opener (xdg-open, open, ShellExecuteW) as one argument,
// never through a shell. Whether it worked is not reported.
void open_url_with_system(const std::string& url);

}  // namespace bridge
