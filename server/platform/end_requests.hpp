#pragma once
// Ends of the program that come from outside: SIGTERM, SIGHUP and SIGINT on Linux and
// macOS (a logout, a shutdown, kill, Ctrl+C); on Windows the end of the session
// (WM_QUERYENDSESSION, WM_ENDSESSION) and console control events. Each first runs
// `save`, which must bound its own wait, and then ends the process.
#include <functional>

namespace bridge {

// POSIX: holds the end signals back in the calling thread and in every thread started
// from it afterwards, so that only the watch takes them. Call it first in main, before
// any thread exists. Nothing on Windows.
void hold_end_signals();

// Starts the watch, on a thread of its own that lives as long as the process.
void watch_for_end(std::function<void()> save);

}  // namespace bridge
