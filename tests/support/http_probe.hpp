#pragma once
// A plain blocking HTTP/1.1 client for tests: what goes over the wire is exactly
// what the test says, so malformed and hostile requests can be sent too.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bridge::testing {

struct HttpAnswer {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const;  // any letter case
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends one request to 127.0.0.1:port. A Host header is added unless `headers` has one.
HttpAnswer http_request(unsigned short port, const std::string& method, const std::string& target, Headers headers = {},
                        const std::string& body = "");

// Sends raw bytes and reads until the server closes or `limit` passes.
// Returns what arrived, and whether the server closed the connection.
std::pair<std::string, bool> send_raw(unsigned short port, const std::string& bytes,
                                      std::chrono::milliseconds limit = std::chrono::seconds(5));

// A connection that sends one request and then reads what arrives, bit by bit.
class RawConnection {
 public:
  RawConnection(unsigned short port, const std::string& request);
  ~RawConnection();
  // Everything received so far, once it holds `pattern` (after `from`); throws on time-out.
  const std::string& read_until(const std::string& pattern, std::size_t from = 0,
                                std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the server closes the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit);
  // More bytes after the request (a pipelined one, or anything at all).
  void send(const std::string& bytes);
  // The end of input, with the connection still open for the answer (shutdown SHUT_WR).
  void half_close();
  // An abortive close: the peer sees a reset instead of the end of input.
  void reset();
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bridge::testing
