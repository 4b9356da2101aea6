#pragma once
// A failure before an answer arrived: what went wrong, as one of a few kinds, and a
// sentence. The kind's word (ConnectError, ReadTimeout, ...) is what logs and answers show.
#include <stdexcept>
#include <string>
#include <string_view>

namespace bridge {

enum class TransportFailure {
  connect_error,
  connect_timeout,
  write_error,
  write_timeout,
  read_error,
  read_timeout,
  pool_timeout,
  total_timeout,
  remote_protocol_error,
  unsupported_protocol,
  invalid_url,
  too_many_redirects,
  transport_error,  // anything else, and a closed client
};

// "ConnectError", "ReadTimeout", ...: one word, as logged and answered.
std::string_view transport_failure_text(TransportFailure failure);

// The kinds that mean a limit of time ran out.
bool is_timeout(TransportFailure failure);

class TransportError : public std::runtime_error {
 public:
  TransportError(TransportFailure failure, const std::string& message)
      : std::runtime_error(message), failure_(failure) {}
  TransportFailure failure() const { return failure_; }
  // The failure's word, for log lines and answers.
  std::string kind() const { return std::string(transport_failure_text(failure_)); }
  bool is_timeout() const { return bridge::is_timeout(failure_); }

 private:
  TransportFailure failure_;
};

}  // namespace bridge
