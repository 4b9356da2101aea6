// Ondrix Roblox Bridge: the window on the main thread, the local service beside it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "server/log/log.hpp"
#include "server/log/log_file.hpp"
#include "server/outbound/http_client.hpp"
#include "server/platform/program_files.hpp"
#include "server/service/bridge_service.hpp"
#include "window/bridge_gui.hpp"

#if !defined(_WIN32)
#include <csignal>

#include <sys/resource.h>
#endif

int main() {
#if !defined(_WIN32)
  // A closed console or pipe on standard output must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Every open event stream is a connection: allow as many as the system lets us.
  if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
  // Every log line to standard output and to the log file, from the very first one.
  bridge::LogFile log_file(bridge::default_log_file(), bridge::log_to_stdout, bridge::system_wall_clock);
  const bridge::LogSink log = bridge::log_to_stdout_and(log_file);
  log(bridge::log_start_line(log_file.path()));
  try {
    bridge::init_http_client_library();
  } catch (const std::exception& e) {
    std::cerr << "Ondrix Roblox Bridge cannot start: " << e.what() << std::endl;
    log_file.write(std::string("Ondrix Roblox Bridge cannot start: ") + e.what());
    return 1;
  }
  bridge::BridgeService service(bridge::load_settings_from_system(bridge::program_folder(), log),
                                bridge::default_history_path(), bridge::system_wall_clock, log);
  bridge::ServiceFrame& frame = service.frame();
  try {
    bridge::BridgeGUI gui({service.history(), service.uploads().session_ids(), service.account().tokens(),
                           frame.window(), service, frame.log_sink()},
                          bridge::PORT);
    if (auto missing = bridge::missing_settings_message(frame.settings()); !missing.empty()) frame.log(missing);
    if (auto warning = bridge::user_settings_warning(); !warning.empty()) frame.log(warning);
    gui.run();
  } catch (const bridge::TkError& e) {
    std::cerr << "Ondrix Roblox Bridge cannot open its window: " << e.what() << std::endl;
    log_file.write(std::string("Ondrix Roblox Bridge cannot open its window: ") + e.what());
    return 1;
  }
  // Closing the window ends the program at once: the service is not stopped in order.
  // Only what was acknowledged gets to the disk first (a bounded wait for the lock file).
  service.history().flush();
  std::fflush(stdout);
  std::_Exit(0);
}
