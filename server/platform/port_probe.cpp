#include "server/platform/port_probe.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace bridge {
namespace asio = boost::asio;

bool port_answers(unsigned short port, std::chrono::milliseconds limit) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    bool accepted = false;
    socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                         [&](boost::system::error_code ec) { accepted = !ec; });
    io.run_for(limit);
    boost::system::error_code ignored;
    socket.close(ignored);
    return accepted;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace bridge
