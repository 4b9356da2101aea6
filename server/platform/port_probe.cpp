#include "server/platform/port_probe.hpp"

#include <array>
#include <functional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "server/json_nesting.hpp"

namespace bridge {
namespace asio = boost::asio;

namespace {

// An answer longer than this is no bridge's /status.
constexpr std::size_t max_answer_bytes = 16 * 1024;

}  // namespace

bool is_bridge_status_answer(std::string_view answer) {
  const auto body_start = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.1 200", 0) != 0 || body_start == std::string_view::npos) return false;
  const auto body = parse_json_bounded<nlohmann::json>(answer.substr(body_start + 4));
  if (!body.is_object()) return false;
  const auto service = body.find("service");
  return service != body.end() && *service == "ondrix-roblox-bridge";
}

PortHolder probe_port(unsigned short port, std::chrono::milliseconds limit) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    bool accepted = false;
    socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                         [&](boost::system::error_code ec) { accepted = !ec; });
    io.run_for(limit);
    if (!accepted) return PortHolder::nobody;

    const std::string ask =
        "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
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
    return is_bridge_status_answer(answer) ? PortHolder::bridge : PortHolder::other_program;
  } catch (const std::exception&) {
    return PortHolder::nobody;
  }
}

}  // namespace bridge
