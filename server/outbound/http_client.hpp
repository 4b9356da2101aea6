#pragma once
// The shared outbound HTTP client: libcurl's multi interface driven by the service's
// io_context, exposed as an awaitable. One instance carries every outbound request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "server/outbound/byte_blocks.hpp"
#include "server/outbound/transport_error.hpp"

namespace bridge {

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};  // DNS + TCP + TLS
  std::chrono::milliseconds read_timeout{120'000};    // longest wait for the next piece of an answer
  std::chrono::milliseconds write_timeout{120'000};   // longest stall while sending a body
  std::chrono::milliseconds pool_timeout{10'000};     // longest wait for a free connection slot
  std::size_t max_connections = 100;                  // transfers in flight at once
  std::string ca_file;                                // extra trust anchor (tests only)
  // Once an answer has begun, fewer than `min_receive_speed` bytes per second over
  // `min_speed_window` fail the transfer as a read time-out: a trickle cannot hold it.
  std::size_t min_receive_speed = 1024;
  std::chrono::milliseconds min_speed_window{60'000};
};

// Bytes a multipart part is sent from, where they lie: a text, or blocks (a received
// model). The part holds a reference, so they live as long as the request.
class MimeBytes {
 public:
  MimeBytes() = default;
  MimeBytes(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  MimeBytes(std::shared_ptr<const ByteBlocks> blocks) : blocks_(std::move(blocks)) {}
  std::vector<std::string_view> pieces(std::size_t offset, std::size_t length) const {
    if (blocks_) return blocks_->pieces(offset, length);
    return {std::string_view(*text_).substr(offset, length)};
  }
  std::shared_ptr<const void> owner() const {
    return blocks_ ? std::shared_ptr<const void>(blocks_) : std::shared_ptr<const void>(text_);
  }

 private:
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<const ByteBlocks> blocks_;
};

struct MimePart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  MimeBytes data;                     // sent from these bytes, never copied
  std::size_t offset = 0;             // the part is data[offset, offset + length)
  std::optional<std::size_t> length;  // to the end of data when not given

  std::vector<std::string_view> pieces() const { return data.pieces(offset, length.value_or(ByteBlocks::npos)); }
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Bytes moved so far by one transfer; a total is 0 while it is not known.
struct TransferCounts {
  std::uint64_t received = 0;
  std::uint64_t receive_total = 0;
  std::uint64_t sent = 0;
  std::uint64_t send_total = 0;
};

// Any request other than GET is sent at most once on the wire per send(): it goes on a
// connection of its own and its body is never rewound to be sent again, unless the
// server answered and asked for it (a 307 or 308 redirect).
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;                 // sent when non-empty (form bodies)
  std::vector<MimePart> multipart;  // multipart/form-data when non-empty
  bool follow_redirects = true;
  // A longer answer body fails the transfer with BodyTooLarge, before it is read when
  // the answer declares its length.
  std::optional<std::uint64_t> max_body;
  // The answer body goes into HttpResponse::blocks instead of `body`: received in place,
  // into one block reserved from its declared length, never copied to grow.
  bool body_in_blocks = false;
  // With blocks: called as body bytes arrive, with those so far and the length the
  // answer declares (0 when none); what it throws ends the transfer with that exception.
  std::function<void(const ByteBlocks&, std::uint64_t declared_length)> on_body_bytes;
  // Called on the loop at most every 100 ms while bytes move, and once more when the
  // answer is complete. It must not send requests itself.
  std::function<void(const TransferCounts&)> on_progress;
  // Called on the loop about once a second while the transfer runs, also while nothing
  // moves; what it throws ends the transfer, which then fails with that exception.
  std::function<void()> on_tick;
  // The whole transfer, redirects included, fails as a time-out (kind "TotalTimeout")
  // once it has run this long, however steadily data moves.
  std::optional<std::chrono::milliseconds> total_timeout;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final answer
  std::string body;
  std::shared_ptr<ByteBlocks> blocks;  // the body instead, when the request asked for blocks
};

// The answer body is longer than the request's max_body.
class BodyTooLarge : public std::runtime_error {
 public:
  explicit BodyTooLarge(std::uint64_t limit)
      : std::runtime_error("The answer is larger than " + std::to_string(limit) + " bytes"), limit_(limit) {}
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
};

// Call once at program start, before any thread exists. Throws with a sentence when
// libcurl cannot be set up, or refuses to restrict protocols or to verify certificates.
void init_http_client_library();

class HttpClient {
 public:
  HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Throws TransportError when no answer arrives, BodyTooLarge as above, or what a
  // failed allocation inside the transfer threw; any HTTP status is an answer.
  boost::asio::awaitable<HttpResponse> send(HttpRequest request);

  // Ends every transfer and drops the pooled connections.
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace bridge
