#pragma once
// GET /events, the stream that tells the web app the bridge is there.
#include <boost/asio/awaitable.hpp>

#include "server/http/http_app.hpp"

namespace bridge {

class ServiceFrame;
class StreamCount;

inline constexpr const char* HEARTBEAT_FRAME = "event: heartbeat\ndata: ok\n\n";
inline constexpr const char* SHUTDOWN_FRAME = "event: shutdown\ndata: bridge_closing\n\n";

// Heartbeats until the shutdown signal, then the shutdown frame; ends silently when the
// client leaves. Counted in `open` while it lasts.
boost::asio::awaitable<void> event_stream(ServiceFrame& frame, StreamCount& open, EventSink& sink);

boost::asio::awaitable<Response> events(ServiceFrame& frame, StreamCount& open, const Request& request);

}  // namespace bridge
