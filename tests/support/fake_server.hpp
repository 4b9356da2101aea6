#pragma once
// A programmable HTTP or HTTPS server on loopback, on its own thread. Tests tell it
// how to answer each path (status, body, delays, connection faults) and read back
// every request it received.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace bridge::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;  // any letter case; empty when absent
};

struct FakeAnswer {
  enum class Fault {
    none,
    reset_before_answer,  // the connection is reset instead of answered
    stall_mid_body,       // header and half the body, then nothing
    trickle,              // the body in `pieces` parts, `gap` apart
    drop_after_request,   // the whole request is read, then the connection closes unanswered
    chunked,              // the body in `pieces` chunks, with no Content-Length
  };
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before anything is sent
  Fault fault = Fault::none;
  bool close_connection = false;  // answer with Connection: close
  int pieces = 4;
  std::chrono::milliseconds gap{0};
};

using FakeHandler = std::function<FakeAnswer(const RecordedRequest&)>;

class FakeServer {
 public:
  enum class Scheme { http, https };
  explicit FakeServer(Scheme scheme = Scheme::https, unsigned short port = 0);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::string origin() const;  // scheme://127.0.0.1:port
  unsigned short port() const;
  const std::string& ca_file() const { return ca_file_; }  // the CA that signed its certificate

  // `path` is matched against the target without its query; a trailing '*' matches a prefix.
  void on(const std::string& method, const std::string& path, FakeHandler handler);
  // Handlers are kept in order; dropping those after the first `count` undoes overrides.
  std::size_t handler_count() const;
  void drop_handlers_after(std::size_t count);
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::string ca_file_;
};

// A JSON answer with the given status.
FakeAnswer json_answer(unsigned status, std::string body);

}  // namespace bridge::testing
