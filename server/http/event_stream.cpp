#include "server/http/event_stream.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "server/http/stream_count.hpp"
#include "server/service/service_frame.hpp"

namespace bridge {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> event_stream(ServiceFrame& frame, StreamCount& open, EventSink& sink) {
  const auto counted = open.enter();
  for (;;) {
    if (frame.shutdown().is_set()) {
      co_await sink.send(SHUTDOWN_FRAME);
      co_return;
    }
    const bool sent = co_await sink.send(HEARTBEAT_FRAME);
    if (!sent) co_return;
    // The wait ends early on the signal; a client that leaves meanwhile ends the stream
    // at once instead of at the next heartbeat.
    auto wait = frame.shutdown().wait_for(frame.heartbeat_interval());
    auto client_gone = sink.closed();
    auto outcome = co_await (std::move(wait) || std::move(client_gone));
    if (outcome.index() == 1) co_return;
  }
}

asio::awaitable<Response> events(ServiceFrame& frame, StreamCount& open, const Request&) {
  Response r;
  r.content_type = "text/event-stream";
  r.headers = {{"Cache-Control", "no-cache"}, {"Connection", "keep-alive"}, {"X-Accel-Buffering", "no"}};
  r.stream = [&frame, &open](EventSink& sink) { return event_stream(frame, open, sink); };
  co_return r;
}

}  // namespace bridge
