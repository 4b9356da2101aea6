#pragma once
// Closes a connection whose next request does not arrive whole in time, so a slow or
// silent client loses its connection instead of holding a slot. One timer per
// connection, woken only when the deadline may have passed: a request that arrives in
// time moves the deadline without a timer operation or a system call.
#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace bridge {

class RequestDeadline {
 public:
  RequestDeadline(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds limit);
  RequestDeadline(const RequestDeadline&) = delete;
  RequestDeadline& operator=(const RequestDeadline&) = delete;
  // The socket is never touched afterwards.
  ~RequestDeadline();

  // The next request must be whole within the limit from now.
  void start();
  // No deadline while a request is handled and answered.
  void pause();

 private:
  struct State;
  static boost::asio::awaitable<void> watch(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace bridge
