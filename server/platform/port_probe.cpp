#include "server/platform/port_probe.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bridge {
namespace asio = boost::asio;

namespace {

// An answer longer than this is no bridge's /status.
constexpr std::size_t max_answer_bytes = 16 * 1024;

// Connects within `limit`, sends `ask` and reads the answer until the peer closes,
// for `limit` again; none when nothing accepted the connection.
std::optional<std::string> ask_port(unsigned short port, const std::string& ask, std::chrono::milliseconds limit) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    bool accepted = false;
    socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                         [&](boost::system::error_code ec) { accepted = !ec; });
    io.run_for(limit);
    if (!accepted) return std::nullopt;

    std::string answer;
    std::array<char, 4096> piece{};
    std::function<void()> read_more = [&] {
      socket.async_read_some(asio::buffer(piece), [&](boost::system::error_code ec, std::size_t n) {
        answer.append(piece.data(), n);
        if (!ec && answer.size() < max_answer_bytes) read_more();
      });
    };
    asio::async_write(socket, asio::buffer(ask), [&](boost::system::error_code ec, std::size_t) {
      if (!ec) read_more();
    });
    io.restart();
    io.run_for(limit);
    boost::system::error_code ignored;
    socket.close(ignored);
    return answer;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string host_line(unsigned short port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

}  // namespace

std::optional<std::string> ask_status(unsigned short port, std::chrono::milliseconds limit) {
  return ask_port(port, "GET /status HTTP/1.1\r\n" + host_line(port) + "Connection: close\r\n\r\n", limit);
}

bool ask_bridge_to_focus(unsigned short port, std::chrono::milliseconds limit) {
#if defined(_WIN32)
  // Windows lets only the foreground process (this one, just started by the user) hand
  // the foreground on: without this the running copy's window would only flash.
  AllowSetForegroundWindow(ASFW_ANY);
#endif
  const auto answer = ask_port(
      port, "POST /focus HTTP/1.1\r\n" + host_line(port) + "Content-Length: 0\r\nConnection: close\r\n\r\n", limit);
  return answer && answer->rfind("HTTP/1.1 200", 0) == 0;
}

}  // namespace bridge
