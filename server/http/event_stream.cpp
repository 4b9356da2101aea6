#include "server/http/event_stream.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "server/service_state.hpp"

namespace bridge {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> event_stream(ServiceState& state, EventSink& sink) {
  const auto counted = state.open_streams.enter();
  for (;;) {
    if (state.shutdown_event.is_set()) {
      co_await sink.send(SHUTDOWN_FRAME);
      co_return;
    }
    const bool sent = co_await sink.send(HEARTBEAT_FRAME);
    if (!sent) co_return;
    // The wait ends early on the signal; a client that leaves meanwhile ends the stream
    // at once instead of at the next heartbeat.
    auto wait = state.shutdown_event.wait_for(state.heartbeat_interval);
    auto client_gone = sink.closed();
    auto outcome = co_await (std::move(wait) || std::move(client_gone));
    if (outcome.index() == 1) co_return;
  }
}

asio::awaitable<Response> events(ServiceState& state, const Request&) {
  Response r;
  r.content_type = "text/event-stream";
  r.headers = {{"Cache-Control", "no-cache"}, {"Connection", "keep-alive"}, {"X-Accel-Buffering", "no"}};
  r.stream = [&state](EventSink& sink) { return event_stream(state, sink); };
  co_return r;
}

}  // namespace bridge
