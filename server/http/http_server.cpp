#include "server/http/http_server.hpp"

#include <array>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/http/answer_head.hpp"
#include "server/http/caller_watch.hpp"
#include "server/http/http_app.hpp"
#include "server/http/request_deadline.hpp"
#include "server/http/request_framing.hpp"
#include "server/http/request_target.hpp"
#include "server/platform/peer_user.hpp"
#include "server/service/service_frame.hpp"
#include "server/text.hpp"

namespace bridge {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// How long the listener rests when the process has no descriptor left for a connection.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

// What the request checks need, as the frame holds it now.
RequestChecks request_checks(const ServiceFrame& frame) { return {frame.cors(), frame.port(), frame.log_sink()}; }

// The parts of a Beast request that the application sees.
Request to_request(http::request<http::string_body>&& raw) {
  Request r;
  r.method = std::string(raw.method_string());
  r.version = raw.version();
  RequestTarget target = parse_request_target(raw.target());
  r.path = std::move(target.path);
  r.query = std::move(target.query);
  r.authority = std::move(target.authority);
  r.headers.reserve(std::distance(raw.begin(), raw.end()));
  for (const auto& field : raw) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.body = std::move(raw.body());
  return r;
}

// Head and body in one buffer sequence, so a small answer leaves in one write.
asio::awaitable<bool> write_all(beast::tcp_stream& stream, std::string_view head, std::string_view body) {
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
  auto [ec, n] = co_await asio::async_write(stream, buffers, use_tuple);
  (void)n;
  co_return !ec;
}

// Streams a server-sent answer: each frame leaves as soon as it is produced, chunked
// for HTTP/1.1 and as it is for HTTP/1.0, whose answer ends when the connection closes.
class SocketEventSink : public EventSink {
 public:
  SocketEventSink(beast::tcp_stream& stream, bool chunked) : stream_(stream), chunked_(chunked) {}
  asio::awaitable<bool> send(std::string frame) override {
    if (chunked_) frame = chunk(frame);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(frame), use_tuple);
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
  bool chunked_;
};

asio::awaitable<void> write_stream(beast::tcp_stream& stream, Response response, unsigned version, bool head) {
  const bool chunked = version >= 11;
  stream.expires_never();
  const std::string head_text = stream_answer_head(response, version);
  if (!co_await write_all(stream, head_text, {})) co_return;
  if (head) co_return;
  SocketEventSink sink(stream, chunked);
  co_await response.stream(sink);
  if (chunked) (void)co_await write_all(stream, LAST_CHUNK, {});
}

// Runs the request's handler; a route that waits on the network has the connection
// watch for its caller leaving meanwhile.
asio::awaitable<Response> dispatch_watching_caller(ServiceFrame& frame, const App& app, beast::tcp_stream& stream,
                                                   beast::flat_buffer& buffer, Request request, std::size_t bound) {
  CallerWatch watch(stream, buffer, bound);
  watch.offer_to(request.caller);
  Response response = co_await app.dispatch(request_checks(frame), std::move(request));
  if (watch.armed()) co_await watch.stop();
  co_return response;
}

// The answer to a request that could not be read whole, if it deserves one.
std::optional<Response> unreadable_request_answer(const beast::error_code& ec) {
  if (ec == http::error::body_limit) return detail_response(413, "Request body too large");
  if (ec == http::error::header_limit) return detail_response(431, "Request header fields too large");
  // A client that left, or one that never finished its request, gets no answer.
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == http::error::short_read)
    return std::nullopt;
  if (ec.category() == http::make_error_code(http::error::bad_method).category())
    return detail_response(400, "Malformed request");
  return std::nullopt;
}

bool request_framing_is_valid(const http::request<http::string_body>& raw) {
  std::vector<std::string_view> codings;
  const auto [first, last] = raw.equal_range(http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) codings.push_back(field->value());
  return framing_is_valid(codings, raw.version());
}

Response bad_framing_answer(const ServiceFrame& frame, const http::request<http::string_body>& raw) {
  Response r = detail_response(400, "Malformed request: Transfer-Encoding must end with chunked");
  r.close_connection = true;
  const auto origin = raw.find(http::field::origin);
  if (origin != raw.end()) add_cors_headers(frame.cors(), std::string(origin->value()), r);
  return r;
}

// The value of the first complete Origin line in raw bytes of a request header.
std::optional<std::string> origin_in_raw_header(std::string_view bytes) {
  for (std::size_t start = 0;;) {
    const auto end = bytes.find("\r\n", start);
    if (end == std::string_view::npos || end == start) return std::nullopt;
    const auto line = bytes.substr(start, end - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), "Origin"))
      return std::string(trim(line.substr(colon + 1)));
    start = end + 2;
  }
}

// The Origin of a request that failed before its header was whole: the parser keeps
// the fields it has read; an Origin line it has not reached is looked for in the rest.
std::optional<std::string> origin_of_failed_request(const http::request_parser<http::string_body>& parser,
                                                    std::string_view unread) {
  const auto found = parser.get().find("Origin");
  if (found != parser.get().end()) return std::string(found->value());
  return origin_in_raw_header(unread);
}

std::string_view text_of(const beast::flat_buffer& buffer) {
  const auto bytes = buffer.cdata();
  return std::string_view(static_cast<const char*>(bytes.data()), bytes.size());
}

void apply_limits(http::request_parser<http::string_body>& parser, const ServerLimits& limits) {
  parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
  parser.body_limit(limits.body_limit);
}

// The answer to a request that could not be read whole, with the CORS headers of its
// Origin, if it deserves one. `unread` is what the parser has not taken.
std::optional<Response> unreadable_answer(const ServiceFrame& frame, const beast::error_code& ec,
                                          const http::request_parser<http::string_body>& parser,
                                          std::string_view unread) {
  auto answer = unreadable_request_answer(ec);
  if (answer) add_cors_headers(frame.cors(), origin_of_failed_request(parser, unread), *answer);
  return answer;
}

// One request read whole, and its answer: refused when its framing is not to be trusted,
// else what `dispatch` gives.
struct Answer {
  Response response;
  unsigned version = 11;
  bool head = false;
  bool keep_alive = false;

  // For an answer that does not stream.
  std::string head_text() const { return answer_head(response, version, keep_alive); }
  std::string_view body() const { return head ? std::string_view() : std::string_view(response.body); }
};

template <class Dispatch>
asio::awaitable<Answer> answer_request(const ServiceFrame& frame, http::request<http::string_body> raw,
                                       Dispatch dispatch) {
  Answer a;
  a.version = raw.version();
  a.head = raw.method() == http::verb::head;
  const bool client_keeps = raw.keep_alive();
  if (request_framing_is_valid(raw))
    a.response = co_await dispatch(to_request(std::move(raw)));
  else
    a.response = bad_framing_answer(frame, raw);
  a.keep_alive = client_keeps && !a.response.close_connection;
  co_return a;
}

// After a refusal the client may still be sending: what it sends is read and dropped
// for a while, so that closing does not reset the connection before the client has
// read the answer.
asio::awaitable<void> drain_before_close(beast::tcp_stream& stream, std::chrono::milliseconds linger) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(linger);
  char scratch[4096];
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
    (void)n;
    if (ec) co_return;
  }
}

// A connection from another user of the computer gets one answer, whatever it asks,
// and is closed: the account, the history and the window are this user's.
asio::awaitable<void> refuse_other_user(ServiceFrame& frame, beast::tcp_stream& stream, const ServerLimits& limits,
                                        PeerUser owner) {
  frame.log(owner == PeerUser::other_user
                ? "Refused a connection from another user of this computer"
                : "Refused a connection whose user could not be told (it may have closed already)");
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  apply_limits(parser, limits);
  stream.expires_after(limits.header_timeout);
  auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
  (void)n;
  if (ec) co_return;
  Response answer = detail_response(403, OTHER_USER_REFUSAL);
  const auto origin = parser.get().find(http::field::origin);
  if (origin != parser.get().end()) add_cors_headers(frame.cors(), std::string(origin->value()), answer);
  const bool head = parser.get().method() == http::verb::head;
  if (co_await write_all(stream, answer_head(answer, parser.get().version(), false),
                         head ? std::string_view() : std::string_view(answer.body)))
    co_await drain_before_close(stream, limits.linger);
}

asio::awaitable<void> serve_connection(ServiceFrame& frame, const App& app, beast::tcp_stream stream,
                                       ServerLimits limits, PeerUser owner) {
  if (owner == PeerUser::other_user || owner == PeerUser::unknown) {
    co_await refuse_other_user(frame, stream, limits, owner);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
  }
  beast::flat_buffer buffer;
  RequestDeadline deadline(stream.socket(), limits.header_timeout);
  for (;;) {
    http::request_parser<http::string_body> parser;
    apply_limits(parser, limits);
    deadline.start();
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    (void)n;
    deadline.pause();
    if (ec) {
      if (auto answer = unreadable_answer(frame, ec, parser, text_of(buffer))) {
        if (co_await write_all(stream, answer_head(*answer, 11, false), answer->body))
          co_await drain_before_close(stream, limits.linger);
      }
      break;
    }

    Answer a = co_await answer_request(frame, parser.release(), [&](Request request) {
      return dispatch_watching_caller(frame, app, stream, buffer, std::move(request), limits.header_limit);
    });
    if (a.response.stream) {
      co_await write_stream(stream, std::move(a.response), a.version, a.head);
      break;
    }
    if (!co_await write_all(stream, a.head_text(), a.body())) break;
    if (a.response.close_connection) {
      co_await drain_before_close(stream, limits.linger);
      break;
    }
    if (!a.keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system;
}

asio::awaitable<void> accept_loop(ServiceFrame& frame, const App& app, tcp::acceptor acceptor, ServerLimits limits) {
  asio::steady_timer pause(acceptor.get_executor());
  bool exhausted = false;
  PeerUsers peers;
  const tcp::endpoint listening = acceptor.local_endpoint();
  for (;;) {
    tcp::endpoint caller;
    auto [ec, socket] = co_await acceptor.async_accept(caller, use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec && out_of_descriptors(ec)) {
      // The waiting connection stays in the backlog; accepting again at once would
      // only fail again, so rest briefly and say so once per episode.
      if (!exhausted) frame.log("Accept failed: " + ec.message());
      exhausted = true;
      pause.expires_after(ACCEPT_PAUSE);
      (void)co_await pause.async_wait(use_tuple);
      continue;
    }
    if (ec) {
      frame.log("Accept failed: " + ec.message());
      continue;
    }
    exhausted = false;
    // Before anything else: whose is the caller's socket.
    const PeerUser owner = peers.of(ends_of(caller, listening));
    asio::co_spawn(acceptor.get_executor(),
                   serve_connection(frame, app, beast::tcp_stream(std::move(socket)), limits, owner), asio::detached);
  }
}

}  // namespace

tcp::endpoint start_listening(ServiceFrame& frame, const App& app, unsigned short port, ServerLimits limits) {
  tcp::acceptor acceptor(frame.loop());
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol());
#if defined(_WIN32)
  // On Windows SO_REUSEADDR would let a second bind of the port succeed; exclusive use
  // makes a second copy of the program fail to bind, as on other systems.
  acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
#else
  acceptor.set_option(tcp::acceptor::reuse_address(true));
#endif
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  const auto bound = acceptor.local_endpoint();
  frame.set_port(bound.port());
  asio::co_spawn(frame.loop(), accept_loop(frame, app, std::move(acceptor), limits), asio::detached);
  return bound;
}

std::string answer_to_bytes(ServiceFrame& frame, const App& app, std::string_view bytes, ServerLimits limits) {
  http::request_parser<http::string_body> parser;
  apply_limits(parser, limits);
  parser.eager(true);
  beast::error_code ec;
  asio::const_buffer input(bytes.data(), bytes.size());
  for (;;) {
    const std::size_t used = input.size() > 0 ? parser.put(input, ec) : 0;
    input += used;
    if (ec == http::error::need_more) ec = {};
    if (ec || parser.is_done()) break;
    if (used == 0) {
      parser.put_eof(ec);
      break;
    }
  }
  if (ec) {
    const std::string_view unread(static_cast<const char*>(input.data()), input.size());
    const auto answer = unreadable_answer(frame, ec, parser, unread);
    return answer ? answer_head(*answer, 11, false) + answer->body : std::string();
  }
  auto done = asio::co_spawn(
      frame.loop(),
      answer_request(frame, parser.release(),
                     [&](Request request) { return app.dispatch(request_checks(frame), std::move(request)); }),
      asio::use_future);
  frame.loop().restart();
  frame.loop().run();
  const Answer a = done.get();
  if (a.response.stream) return stream_answer_head(a.response, a.version);
  return a.head_text() + std::string(a.body());
}

}  // namespace bridge
