#pragma once
// A connection's watch for its caller leaving while a handler that waits on the network
// runs. It reads ahead into the connection's buffer only until the next request's head
// is whole or the bound is reached, and then asks the socket itself, so a caller who
// sends anything and then closes, half-closes or resets is still seen to leave, and a
// caller who pipelines without pause is held back by TCP instead of by our memory.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "server/http/caller_link.hpp"

namespace bridge {

class CallerWatch {
 public:
  // How often a watch that stopped reading asks the socket, so waits end soon after.
  static constexpr std::chrono::milliseconds ASK_INTERVAL{200};

  CallerWatch(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer, std::size_t bound);
  CallerWatch(const CallerWatch&) = delete;
  CallerWatch& operator=(const CallerWatch&) = delete;
  // A link that was never armed forgets the watch.
  ~CallerWatch();

  // Lets `caller` start the watch when its route arms it.
  void offer_to(std::shared_ptr<CallerLink> caller);
  bool armed() const { return state_ != nullptr; }
  // Ends an armed watch; completes once none of its reads is pending, so the connection
  // may read again. The caller link no longer asks the socket afterwards.
  boost::asio::awaitable<void> stop();

 private:
  struct State;
  boost::asio::awaitable<void> run(std::shared_ptr<CallerLink> caller, std::shared_ptr<State> state);

  boost::beast::tcp_stream& stream_;
  boost::beast::flat_buffer& buffer_;
  std::size_t bound_;
  std::shared_ptr<CallerLink> offered_;
  std::shared_ptr<State> state_;
};

}  // namespace bridge
