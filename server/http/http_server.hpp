#pragma once
// The listener and the connections of the local service (Beast on the service's loop).
#include <chrono>
#include <cstddef>

#include <boost/asio/ip/tcp.hpp>

namespace bridge {

struct ServiceState;
class App;

struct ServerLimits {
  std::chrono::milliseconds header_timeout{10'000};  // a request must arrive whole within this
  std::size_t header_limit = 16 * 1024;
  std::size_t body_limit = 1024 * 1024;
};

// Binds 127.0.0.1:port (0 = any free port), records the port in the state, and starts
// accepting on the service's loop. Throws boost::system::system_error when binding fails.
boost::asio::ip::tcp::endpoint start_listening(ServiceState& state, const App& app, unsigned short port,
                                               ServerLimits limits = {});

// Runs the service until its loop stops: start hook, then serve. The calling thread
// becomes the service thread.
void run_service(ServiceState& state, const App& app, unsigned short port, ServerLimits limits = {});

}  // namespace bridge
