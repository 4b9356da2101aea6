// What asking whose a caller's socket is costs per connection, against what a loopback
// connection costs anyway (connect, accept, close), measured in the same run.
// Usage: build/bench/peer_user_bench [questions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/platform/peer_user.hpp"

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  using Clock = std::chrono::steady_clock;
  const int questions = argc > 1 ? std::atoi(argv[1]) : 20000;
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const auto listening = acceptor.local_endpoint();

  // The reference: a connection made, accepted and closed.
  const int connections = questions / 10;
  auto start = Clock::now();
  for (int i = 0; i < connections; ++i) {
    tcp::socket client(io);
    client.connect(listening);
    tcp::socket accepted = acceptor.accept();
  }
  const double connection_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / connections;

  tcp::socket client(io);
  client.connect(listening);
  tcp::endpoint caller;
  tcp::socket accepted = acceptor.accept(caller);
  const bridge::TcpEnds ends = bridge::ends_of(caller, listening);
  bridge::PeerUsers peers;
  int this_user = 0;
  start = Clock::now();
  for (int i = 0; i < questions; ++i) this_user += peers.of(ends) == bridge::PeerUser::this_user;
  const double question_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / questions;

  std::printf("whose is the caller's socket: %.2f us per connection (%d of %d answered this user)\n", question_us,
              this_user, questions);
  std::printf("a loopback connection made, accepted and closed: %.2f us\n", connection_us);
  std::printf("ratio question/connection: %.2f\n", question_us / connection_us);
  return 0;
}
