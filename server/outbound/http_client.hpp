#pragma once
// The shared outbound HTTP client: libcurl's multi interface driven by the service's
// io_context, exposed as an awaitable. One instance carries every outbound request.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace bridge {

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};  // DNS + TCP + TLS
  std::chrono::milliseconds read_timeout{120'000};    // longest wait for the next piece of an answer
  std::chrono::milliseconds write_timeout{120'000};   // longest stall while sending a body
  std::chrono::milliseconds pool_timeout{10'000};     // longest wait for a free connection slot
  std::size_t max_connections = 100;                  // transfers in flight at once
  std::string ca_file;                                // extra trust anchor (tests only)
};

struct MimePart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::shared_ptr<const std::string> data;  // sent from this buffer, never copied
  std::size_t offset = 0;                    // the part is data[offset, offset + length)
  std::optional<std::size_t> length;         // to the end of data when not given

  std::string_view bytes() const {
    const std::string_view all(*data);
    return all.substr(offset, length.value_or(std::string_view::npos));
  }
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;                // sent when non-empty (form bodies)
  std::vector<MimePart> multipart; // multipart/form-data when non-empty
  bool follow_redirects = true;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final answer
  std::string body;
};

// A failure before an answer arrived. `kind` is one word (ConnectError, ReadTimeout, ...).
class TransportError : public std::runtime_error {
 public:
  TransportError(std::string kind, const std::string& message, bool timeout)
      : std::runtime_error(message), kind_(std::move(kind)), timeout_(timeout) {}
  const std::string& kind() const { return kind_; }
  bool is_timeout() const { return timeout_; }

 private:
  std::string kind_;
  bool timeout_;
};

// Call once at program start, before any thread exists.
void init_http_client_library();

class HttpClient {
 public:
  HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Throws TransportError when no answer arrives; any HTTP status is an answer.
  boost::asio::awaitable<HttpResponse> send(HttpRequest request);

  // Ends every transfer and drops the pooled connections.
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace bridge
