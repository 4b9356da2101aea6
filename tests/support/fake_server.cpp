#include "tests/support/fake_server.hpp"

#include "server/platform/user_folders.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "tests/support/test_ca.hpp"

namespace bridge::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {
// Errors come back as values to unpack instead of exceptions, so a broken connection simply ends
// its own coroutine.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 127 can have.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return {};
}

FakeAnswer json_answer(unsigned status, std::string body) {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// The acceptor is built from io, so io must stay declared before it.
struct FakeServer::State {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  bool use_tls = true;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::pair<std::pair<std::string, std::string>, FakeHandler>> handlers;
  std::vector<RecordedRequest> recorded;

  // Runs on the server's thread, so a handler that blocks holds up every connection; a slow answer
  // belongs in the answer's delay instead.
  FakeAnswer answer_for(const RecordedRequest& request) {
    // Without a '?' find gives npos and substr keeps the whole target; "/a?x=1" becomes "/a".
    const std::string path = request.target.substr(0, request.target.find('?'));
    FakeHandler handler;
    {
      std::lock_guard lock(mutex);
      recorded.push_back(request);
      // The handler registered last wins, so a test can override a default.
      for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        const auto& [method, pattern] = it->first;
        const bool prefix = !pattern.empty() && pattern.back() == '*';
        const bool matches = prefix ? path.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0 : path == pattern;
        if (method == request.method && matches) {
          handler = it->second;
          break;
        }
      }
    }
    // The copied handler is called after the lock is released, so it may itself call on() or
    // requests() without deadlock, and dropping it meanwhile does no harm. Unmatched requests were
    // recorded too.
    if (!handler) return json_answer(404, R"({"message":"Not found"})");
    return handler(request);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // Lives across requests because a read may take in bytes of the next request on the same
    // connection.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> raw;
      http::request_parser<http::string_body> parser;
      // Beast limits request bodies to 1 MB by default, which would fail large uploads before a
      // handler saw them.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
      (void)n;
      if (ec) co_return;
      raw = parser.release();
      RecordedRequest request;
      request.method = std::string(raw.method_string());
      request.target = std::string(raw.target());
      for (const auto& f : raw) request.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      request.body = std::move(raw.body());
      FakeAnswer answer = answer_for(request);

      if (answer.delay.count() > 0) {
        // Only this coroutine waits; other connections are still served.
        asio::steady_timer timer(io);
        timer.expires_after(answer.delay);
        co_await timer.async_wait(use_tuple);
      }
      // The faults act on the TCP socket beneath any TLS layer, so the client gets no TLS closing
      // message first.
      auto& socket = beast::get_lowest_layer(stream).socket();
      if (answer.fault == FakeAnswer::Fault::drop_after_request) {
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        co_return;
      }
      if (answer.fault == FakeAnswer::Fault::reset_before_answer) {
        // Lingering for zero seconds makes close send a TCP reset instead of an orderly end.
        socket.set_option(asio::socket_base::linger(true, 0));
        socket.close();
        co_return;
      }
      http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
      res.set(http::field::content_type, answer.content_type);
      // insert adds a field even when the name is already there, so repeated headers all reach the
      // client.
      for (const auto& [k, v] : answer.headers) res.insert(k, v);
      // The request's body was moved out above, but its headers are intact, so keep_alive still
      // reflects what the client asked.
      res.keep_alive(raw.keep_alive() && !answer.close_connection);
      if (answer.fault == FakeAnswer::Fault::stall_mid_body) {
        // The header promises the full length while half is sent: of 10 bytes, 5 arrive. The
        // client then waits until its own timeout or until the hold below ends.
        res.content_length(answer.body.size());
        res.body() = answer.body.substr(0, answer.body.size() / 2);
        http::response_serializer<http::string_body> sr(res);
        auto [header_ec, header_n] = co_await http::async_write_header(stream, sr, use_tuple);
        (void)header_n;
        if (header_ec) co_return;
        co_await asio::async_write(stream, asio::buffer(res.body()), use_tuple);
        asio::steady_timer hold(io);
        hold.expires_after(std::chrono::minutes(10));
        co_await hold.async_wait(use_tuple);
        co_return;
      }
      if (answer.fault == FakeAnswer::Fault::trickle) {
        res.content_length(answer.body.size());
        http::response_serializer<http::string_body> sr(res);
        auto [header_ec, header_n] = co_await http::async_write_header(stream, sr, use_tuple);
        (void)header_n;
        if (header_ec) co_return;
        // Rounded up so that no more than `pieces` parts result: 10 bytes in 4 pieces gives 3, 3,
        // 3 and 1, while 5 bytes gives just 2, 2 and 1. `pieces` must not be 0. An empty body
        // skips the loop.
        const std::size_t piece = (answer.body.size() + answer.pieces - 1) / answer.pieces;
        for (std::size_t at = 0; at < answer.body.size(); at += piece) {
          asio::steady_timer gap(io);
          gap.expires_after(answer.gap);
          co_await gap.async_wait(use_tuple);
          auto [piece_ec, piece_n] = co_await asio::async_write(
              stream, asio::buffer(answer.body.data() + at, std::min(piece, answer.body.size() - at)), use_tuple);
          (void)piece_n;
          if (piece_ec) co_return;
        }
        continue;
      }
      if (answer.fault == FakeAnswer::Fault::chunked) {
        res.chunked(true);
        http::response_serializer<http::string_body> sr(res);
        auto [header_ec, header_n] = co_await http::async_write_header(stream, sr, use_tuple);
        (void)header_n;
        if (header_ec) co_return;
        const std::size_t piece = (answer.body.size() + answer.pieces - 1) / answer.pieces;
        for (std::size_t at = 0; at < answer.body.size(); at += piece) {
          const auto chunk =
              http::make_chunk(asio::buffer(answer.body.data() + at, std::min(piece, answer.body.size() - at)));
          auto [chunk_ec, chunk_n] = co_await asio::async_write(stream, chunk, use_tuple);
          (void)chunk_n;
          if (chunk_ec) co_return;
        }
        // The zero-length chunk marks the end of the body; without it the client would keep
        // waiting.
        co_await asio::async_write(stream, http::make_chunk_last(), use_tuple);
        continue;
      }
      res.body() = std::move(answer.body);
      // Sets Content-Length from the body, so it must come after the body is in place.
      res.prepare_payload();
      auto [write_ec, written] = co_await http::async_write(stream, res, use_tuple);
      (void)written;
      if (write_ec || !res.keep_alive()) co_return;
    }
  }

  // Owns the connection: the socket closes when this coroutine ends. A client that rejects the
  // certificate fails the handshake, and nothing is recorded for it.
  asio::awaitable<void> session(tcp::socket socket) {
    if (!use_tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await serve(stream);
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
    if (ec) co_return;
    co_await serve(stream);
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      // Detached, so connections overlap freely and an exception from a handler ends only that
      // connection, unanswered.
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

// Binding and listening finish before the constructor returns, so a client can connect at once. A
// port that can't be bound throws.
FakeServer::FakeServer(Scheme scheme, unsigned short port) : state_(std::make_shared<State>()) {
  state_->use_tls = scheme == Scheme::https;
  if (state_->use_tls) {
    const TestCertificates certs = make_test_certificates();
    state_->tls.use_certificate_chain(asio::buffer(certs.server_cert_pem));
    state_->tls.use_private_key(asio::buffer(certs.server_key_pem), ssl::context::pem);
    // The process id and the counter give each server its own folder, so servers in one run or in
    // parallel runs don't overwrite each other's CA.
    static std::atomic<int> counter{0};
    const auto dir = std::filesystem::temp_directory_path() /
                     ("bridge-test-ca-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    // As UTF-8, the text libcurl takes a file name in; the temporary folder may lie in a
    // profile named outside the ANSI code page.
    ca_file_ = utf8_of(dir / "ca.pem");
    std::ofstream(dir / "ca.pem") << certs.ca_pem;
  }
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Read back from the socket because port 0 lets the system choose.
  state_->port = state_->acceptor.local_endpoint().port();
  // Queued before the thread starts: run() returns immediately when the io_context has no work.
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_] { state->io.run(); });
}

// Stopping first makes run() return even while a session sits in a long hold, so the join doesn't
// wait for it. Must not be called from a handler, which would join its own thread.
FakeServer::~FakeServer() {
  state_->io.stop();
  state_->thread.join();
  if (!ca_file_.empty()) std::filesystem::remove_all(std::filesystem::path(ca_file_).parent_path());
}

unsigned short FakeServer::port() const { return state_->port; }

std::string FakeServer::origin() const {
  return std::string(state_->use_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

// Can be called while the server runs; the new handler counts from the next lookup and goes ahead
// of earlier ones for the same path.
void FakeServer::on(const std::string& method, const std::string& path, FakeHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handlers.push_back({{method, path}, std::move(handler)});
}

std::size_t FakeServer::handler_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->handlers.size();
}

void FakeServer::drop_handlers_after(std::size_t count) {
  std::lock_guard lock(state_->mutex);
  // The check keeps resize from growing the list with empty handlers. With 4 defaults and 2
  // overrides, a count of 4 leaves the defaults.
  if (state_->handlers.size() > count) state_->handlers.resize(count);
}

// Returns a copy, so later requests don't change it. Recording precedes the handler, so a client
// that has its answer finds its request here.
std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

void FakeServer::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->recorded.clear();
}

}  // namespace bridge::testing
