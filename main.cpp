// Ondrix Roblox Bridge: the window on the main thread, the local service beside it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "server/account/roblox_auth.hpp"
#include "server/log/log_file.hpp"
#include "server/outbound/http_client.hpp"
#include "server/platform/end_requests.hpp"
#include "server/platform/memory_hint.hpp"
#include "server/platform/open_files_limit.hpp"
#include "server/platform/program_files.hpp"
#include "server/platform/running_mark.hpp"
#include "server/service/bridge_service.hpp"
#include "server/stdout_log.hpp"
#include "window/bridge_gui.hpp"
#include "window/window_start_problem.hpp"

#if defined(_WIN32)
#include <windows.h>

#include "server/platform/user_folders.hpp"
#else
#include <csignal>
#endif

namespace {

// A window program has no console: a start that fails says why in a box as well.
void tell_the_user(const std::string& text) {
  std::cerr << text << std::endl;
#if defined(_WIN32)
  MessageBoxW(nullptr, bridge::path_from_utf8(text).wstring().c_str(), L"Ondrix Roblox Bridge",
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
#endif
}

}  // namespace

int main() {
  // Before any thread starts: only the watch below takes SIGTERM, SIGHUP and SIGINT.
  bridge::hold_end_signals();
  // Before anything large is allocated: memory that imports took is given back.
  bridge::give_large_blocks_back_when_freed();
  // Held until the process ends: the installer waits for it before replacing files.
  const bridge::RunningMark running;
#if !defined(_WIN32)
  // A closed console or pipe on standard output must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Every open event stream is a connection: allow as many as the system lets us.
  bridge::raise_open_files_limit();
  // Every log line to standard output and to the log file, from the very first one.
  bridge::LogFile log_file(bridge::default_log_file(), bridge::log_to_stdout, bridge::system_wall_clock);
  const bridge::LogSink log = bridge::log_to_stdout_and(log_file);
  log(bridge::log_start_line(log_file.path()));
  try {
    bridge::init_http_client_library();
  } catch (const std::exception& e) {
    log_file.write(std::string("Ondrix Roblox Bridge cannot start: ") + e.what());
    tell_the_user(std::string("Ondrix Roblox Bridge cannot start: ") + e.what());
    return 1;
  }
  bridge::BridgeService service(bridge::load_settings_from_system(bridge::program_folder(), log),
                                bridge::default_history_path(), {.log = log});
  bridge::ServiceFrame& frame = service.frame();
  // A logout, a shutdown or kill: what was acknowledged gets to the disk first (the
  // flush waits at most about the lock wait), then the program ends.
  bridge::watch_for_end([&service] { service.history().flush(); });
  try {
    bridge::BridgeGUI gui({frame.settings(), service.history(), service.uploads().session_ids(),
                           service.account().tokens(), frame.window(), service, frame.log_sink()},
                          bridge::PORT);
    if (auto missing = bridge::missing_settings_message(frame.settings()); !missing.empty()) frame.log(missing);
    if (auto mode = bridge::client_mode_line(frame.settings()); !mode.empty()) frame.log(mode);
    if (auto warning = bridge::user_settings_warning(); !warning.empty()) frame.log(warning);
    gui.run();
  } catch (const bridge::TkError& e) {
    log_file.write(std::string("Ondrix Roblox Bridge cannot open its window: ") + e.what());
    tell_the_user(bridge::window_start_problem(e.what(), bridge::program_binary(),
                                               bridge::this_platform == bridge::Platform::windows));
    return 1;
  }
  // The window is gone; it waited for any asset creation on the wire to be recorded.
  // The service is not stopped in order: only what was acknowledged gets to the disk
  // first (a bounded wait for the lock file).
  service.history().flush();
  std::fflush(stdout);
  std::_Exit(0);
}
