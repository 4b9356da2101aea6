#include "server/http/request_deadline.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace bridge {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct RequestDeadline::State {
  State(asio::ip::tcp::socket& socket_in, std::chrono::milliseconds limit_in)
      : socket(socket_in), limit(limit_in), timer(socket_in.get_executor()) {}
  asio::ip::tcp::socket& socket;
  std::chrono::milliseconds limit;
  asio::steady_timer timer;
  Clock::time_point deadline;
  bool armed = false;
  bool running = false;
  bool sleeping = false;  // paused when the timer last woke: it waits for start()
  bool ended = false;
};

RequestDeadline::RequestDeadline(asio::ip::tcp::socket& socket, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>(socket, limit)) {}

RequestDeadline::~RequestDeadline() {
  state_->ended = true;
  state_->timer.cancel();
}

void RequestDeadline::start() {
  state_->deadline = Clock::now() + state_->limit;
  state_->armed = true;
  if (!state_->running) {
    state_->running = true;
    asio::co_spawn(state_->timer.get_executor(), watch(state_), asio::detached);
  } else if (state_->sleeping) {
    state_->sleeping = false;
    state_->timer.cancel();
  }
}

void RequestDeadline::pause() { state_->armed = false; }

asio::awaitable<void> RequestDeadline::watch(std::shared_ptr<State> state) {
  for (;;) {
    // The deadline only moves later, so waking at an old one just waits on.
    state->sleeping = !state->armed;
    state->timer.expires_at(state->armed ? state->deadline : Clock::time_point::max());
    auto [ec] = co_await state->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
    if (state->ended) co_return;
    if (state->armed && Clock::now() >= state->deadline) {
      boost::system::error_code ignored;
      state->socket.close(ignored);  // the pending read ends, and with it the connection
      co_return;
    }
  }
}

}  // namespace bridge
