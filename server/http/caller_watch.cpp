#include "server/http/caller_watch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/http/request_framing.hpp"
#include "server/loop_event.hpp"
#include "server/platform/peer_left.hpp"

namespace bridge {
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string_view text_of(const beast::flat_buffer& buffer) {
  const auto bytes = buffer.cdata();
  return std::string_view(static_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

struct CallerWatch::State {
  explicit State(const asio::any_io_executor& executor) : ask(executor) {}
  bool stopping = false;
  LoopEvent done;          // set when the watch ends
  asio::steady_timer ask;  // the pause between two questions to the socket
};

CallerWatch::CallerWatch(beast::tcp_stream& stream, beast::flat_buffer& buffer, std::size_t bound)
    : stream_(stream), buffer_(buffer), bound_(bound) {}

CallerWatch::~CallerWatch() {
  if (offered_) offered_->on_arm({});
}

void CallerWatch::offer_to(std::shared_ptr<CallerLink> caller) {
  offered_ = std::move(caller);
  offered_->on_arm([this](std::shared_ptr<CallerLink> link) {
    if (state_) return;
    state_ = std::make_shared<State>(stream_.get_executor());
    asio::co_spawn(stream_.get_executor(), run(std::move(link), state_), asio::detached);
  });
}

asio::awaitable<void> CallerWatch::run(std::shared_ptr<CallerLink> caller, std::shared_ptr<State> state) {
  auto& socket = stream_.socket();
  // Read ahead while the next request's head is not whole: a close, half-close or reset
  // shows as the end of the read.
  bool reading = true;
  while (reading && !state->stopping) {
    const std::size_t room = read_ahead_room(text_of(buffer_), bound_);
    if (room == 0) break;
    auto [ec, n] = co_await socket.async_read_some(buffer_.prepare(room), use_tuple);
    buffer_.commit(n);
    if (ec) {
      if (!state->stopping && ec != asio::error::operation_aborted) caller->mark_gone();
      reading = false;
    }
  }
  // Then no more reading: the socket itself says when the caller leaves, asked now and
  // then and whenever the handler looks.
  if (reading && !state->stopping) {
    caller->set_socket_question([&socket] { return peer_has_left(socket); });
    while (!state->stopping) {
      if (peer_has_left(socket)) {
        caller->mark_gone();
        break;
      }
      state->ask.expires_after(ASK_INTERVAL);
      auto [ec] = co_await state->ask.async_wait(use_tuple);
      (void)ec;
    }
    caller->set_socket_question({});
  }
  state->done.set();
}

asio::awaitable<void> CallerWatch::stop() {
  const auto state = std::exchange(state_, {});
  if (!state) co_return;
  state->stopping = true;
  if (!state->done.is_set()) {
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
    state->ask.cancel();
  }
  // The next read of the connection must not overlap the watch's.
  while (!state->done.is_set()) co_await state->done.wait();
}

}  // namespace bridge
