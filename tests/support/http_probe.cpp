#include "tests/support/http_probe.hpp"

#include <array>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace bridge::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> HttpAnswer::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return std::nullopt;
}

HttpAnswer http_request(unsigned short port, const std::string& method, const std::string& target, Headers headers,
                        const std::string& body) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(30));
  stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  bool has_host = false;
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, "Host")) has_host = true;
    req.insert(k, v);
  }
  if (!has_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.body() = body;
  if (!body.empty() || method == "POST") req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  if (method == "HEAD") parser.skip(true);
  http::read(stream, buffer, parser);
  auto res = parser.release();
  HttpAnswer answer;
  answer.status = res.result_int();
  for (const auto& f : res) answer.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  answer.body = res.body();
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return answer;
}

std::pair<std::string, bool> send_raw(unsigned short port, const std::string& bytes, std::chrono::milliseconds limit) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  asio::write(socket, asio::buffer(bytes));
  std::string received;
  bool closed = false;
  std::array<char, 4096> chunk;
  std::function<void()> read_more = [&] {
    socket.async_read_some(asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
      received.append(chunk.data(), n);
      if (ec) {
        closed = true;
        return;
      }
      read_more();
    });
  };
  read_more();
  io.run_for(limit);
  return {received, closed};
}

struct RawConnection::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  std::string received;
  bool eof = false;
  std::array<char, 4096> chunk;

  // Reads whatever arrives within `limit`; false when nothing did.
  bool read_some(std::chrono::milliseconds limit) {
    bool got = false;
    socket.async_read_some(asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
      received.append(chunk.data(), n);
      if (ec) eof = true;
      got = true;
    });
    io.restart();
    io.run_for(limit);
    if (!got) {
      socket.cancel();
      io.restart();
      io.run();
    }
    return got;
  }
};

RawConnection::RawConnection(unsigned short port, const std::string& request) : impl_(std::make_unique<Impl>()) {
  impl_->socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  asio::write(impl_->socket, asio::buffer(request));
}

RawConnection::~RawConnection() = default;

const std::string& RawConnection::read_until(const std::string& pattern, std::size_t from,
                                             std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (impl_->received.find(pattern, from) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || impl_->eof) throw std::runtime_error("no '" + pattern + "' in: " + impl_->received);
    impl_->read_some(left);
  }
  return impl_->received;
}

bool RawConnection::closed_within(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!impl_->eof) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    impl_->read_some(left);
  }
  return true;
}

void RawConnection::send(const std::string& bytes) { asio::write(impl_->socket, asio::buffer(bytes)); }

void RawConnection::half_close() { impl_->socket.shutdown(tcp::socket::shutdown_send); }

void RawConnection::reset() {
  impl_->socket.set_option(asio::socket_base::linger(true, 0));
  close();
}

void RawConnection::close() {
  boost::system::error_code ignored;
  impl_->socket.close(ignored);
}

}  // namespace bridge::testing
