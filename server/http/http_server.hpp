#pragma once
// The listener and the connections of the local service (Beast on the service's loop).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace bridge {

class ServiceFrame;
class App;

// The answer to a connection whose socket belongs to another user of the computer.
inline constexpr const char* OTHER_USER_REFUSAL = "This bridge belongs to another user of this computer";

struct ServerLimits {
  std::chrono::milliseconds header_timeout{10'000};  // a request must arrive whole within this
  std::size_t header_limit = 16 * 1024;
  std::size_t body_limit = 1024 * 1024;
  std::chrono::milliseconds linger{1'000};  // how long a refused client may go on sending
};

// Binds 127.0.0.1:port (0 = any free port), records the port in the frame, and starts
// accepting on the frame's loop. Throws boost::system::system_error when binding fails.
boost::asio::ip::tcp::endpoint start_listening(ServiceFrame& frame, const App& app, unsigned short port,
                                               ServerLimits limits = {});

// What a connection would write for `bytes` taken as one request: the same parser,
// checks and dispatch, without a socket (for fuzzing). A streamed answer ends after its
// header; a request that gets no answer gives "". Runs the frame's loop until idle.
std::string answer_to_bytes(ServiceFrame& frame, const App& app, std::string_view bytes, ServerLimits limits = {});

}  // namespace bridge
