#pragma once
// What the service asks of the system: the clock, where log lines go, the browser, and
// how often an event stream says it is there. The defaults are the real ones; tests
// give their own when they make the service.
#include <chrono>
#include <functional>
#include <string>

#include "server/log_text.hpp"
#include "server/platform/url_opener.hpp"
#include "server/stdout_log.hpp"
#include "server/wall_clock.hpp"

namespace bridge {

// Opens a URL in the user's browser.
using UrlOpener = std::function<void(const std::string& url)>;

struct ServiceSeams {
  WallClock clock = system_wall_clock;
  LogSink log = log_to_stdout;  // every log line of the service
  UrlOpener open_url = open_url_with_system;
  std::chrono::milliseconds heartbeat_interval{15'000};
};

}  // namespace bridge
