#include "server/http/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "server/http/http_app.hpp"
#include "server/log.hpp"
#include "server/service_state.hpp"

namespace bridge {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string decode_path(boost::core::string_view encoded) {
  auto decoded = boost::urls::make_pct_string_view(encoded);
  return decoded ? std::string(decoded->decode()) : std::string(encoded);
}

// The parts of a Beast request that the application sees.
Request to_request(http::request<http::string_body>&& raw) {
  Request r;
  r.method = std::string(raw.method_string());
  const std::string target(raw.target());
  auto url = boost::urls::parse_origin_form(target);
  if (url) {
    r.path = decode_path(url->encoded_path());
    boost::urls::encoding_opts form;
    form.space_as_plus = true;
    for (const auto& param : url->params(form)) r.query.emplace_back(param.key, param.has_value ? param.value : "");
  } else {
    r.path = target.substr(0, target.find('?'));
  }
  for (const auto& field : raw) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.body = std::move(raw.body());
  return r;
}

http::response<http::string_body> to_beast(Response&& response, bool head, unsigned version, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(response.status), version};
  res.set(http::field::content_type, response.content_type);
  for (auto& [name, value] : response.headers) res.insert(name, value);
  const std::size_t length = response.body.size();
  res.body() = std::move(response.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  if (head) {
    res.body().clear();
    res.content_length(length);
  }
  return res;
}

// Streams a server-sent answer in chunks: each frame leaves as soon as it is produced.
class SocketEventSink : public EventSink {
 public:
  explicit SocketEventSink(beast::tcp_stream& stream) : stream_(stream) {}
  asio::awaitable<bool> send(std::string frame) override {
    auto [ec, n] = co_await asio::async_write(stream_, http::make_chunk(asio::buffer(frame)), use_tuple);
    (void)n;
    co_return !ec;
  }
  asio::awaitable<void> closed() override {
    char scratch[512];
    for (;;) {
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(scratch), use_tuple);
      (void)n;
      if (ec) co_return;  // the client went away (or the wait was cancelled)
    }
  }

 private:
  beast::tcp_stream& stream_;
};

asio::awaitable<void> write_stream(beast::tcp_stream& stream, Response response, unsigned version) {
  http::response<http::empty_body> res{static_cast<http::status>(response.status), version};
  res.set(http::field::content_type, response.content_type);
  for (auto& [name, value] : response.headers) res.insert(name, value);
  res.chunked(true);
  http::response_serializer<http::empty_body> serializer(res);
  stream.expires_never();
  auto [ec, n] = co_await http::async_write_header(stream, serializer, use_tuple);
  (void)n;
  if (ec) co_return;
  SocketEventSink sink(stream);
  co_await response.stream(sink);
  (void)co_await asio::async_write(stream, http::make_chunk_last(), use_tuple);
}

asio::awaitable<void> write_refusal(beast::tcp_stream& stream, unsigned status, const char* detail) {
  Response r = detail_response(status, detail);
  auto res = to_beast(std::move(r), false, 11, false);
  (void)co_await http::async_write(stream, res, use_tuple);
}

asio::awaitable<void> serve_connection(ServiceState& state, const App& app, beast::tcp_stream stream,
                                       ServerLimits limits) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.body_limit(limits.body_limit);
    // A slow or silent client loses its connection instead of holding a slot.
    stream.expires_after(limits.header_timeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    (void)n;
    if (ec == http::error::body_limit) {
      co_await write_refusal(stream, 413, "Request body too large");
      break;
    }
    if (ec == http::error::header_limit) {
      co_await write_refusal(stream, 431, "Request header fields too large");
      break;
    }
    if (ec) break;  // closed, timed out or not HTTP
    stream.expires_never();

    auto raw = parser.release();
    const bool keep_alive = raw.keep_alive();
    const unsigned version = raw.version();
    const bool head = raw.method() == http::verb::head;
    Response response = co_await app.dispatch(state, to_request(std::move(raw)));
    if (response.stream) {
      co_await write_stream(stream, std::move(response), version);
      break;
    }
    auto res = to_beast(std::move(response), head, version, keep_alive);
    auto [write_ec, written] = co_await http::async_write(stream, res, use_tuple);
    (void)written;
    if (write_ec || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(ServiceState& state, const App& app, tcp::acceptor acceptor, ServerLimits limits) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      state.log("Accept failed: " + ec.message());
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), serve_connection(state, app, beast::tcp_stream(std::move(socket)), limits),
                   asio::detached);
  }
}

}  // namespace

tcp::endpoint start_listening(ServiceState& state, const App& app, unsigned short port, ServerLimits limits) {
  tcp::acceptor acceptor(state.io);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  const auto bound = acceptor.local_endpoint();
  state.port = bound.port();
  asio::co_spawn(state.io, accept_loop(state, app, std::move(acceptor), limits), asio::detached);
  return bound;
}

void run_service(ServiceState& state, const App& app, unsigned short port, ServerLimits limits) {
  start_listening(state, app, port, limits);
  service_started(state);
  auto guard = asio::make_work_guard(state.io);
  state.io.run();
}

}  // namespace bridge
