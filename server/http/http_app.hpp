#pragma once
// The HTTP application: requests and answers as plain values, the route table, and
// the one dispatch path that applies the security checks, CORS and error answers.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "server/http/caller_link.hpp"
#include "server/http/cors.hpp"
#include "server/log_text.hpp"

namespace bridge {

struct Request {
  std::string method;
  unsigned version = 11;                                   // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::string path;                                        // percent-decoded
  std::optional<std::string> authority;                    // host[:port] of an absolute-form target
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::map<std::string, std::string> path_params;
  // Marked gone when the client leaves while the handler runs.
  std::shared_ptr<CallerLink> caller = std::make_shared<CallerLink>();

  std::optional<std::string_view> header(std::string_view name) const;  // any letter case
  std::size_t header_count(std::string_view name) const;                // any letter case
  std::optional<std::string> query_param(std::string_view name) const;  // the last one wins
};

// Writes the frames of a streamed answer; false once the client has gone.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual boost::asio::awaitable<bool> send(std::string frame) = 0;
  // Completes when the client closes its side of the connection.
  virtual boost::asio::awaitable<void> closed() = 0;
};

struct Response {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
  HeaderList headers;
  // The connection closes after this answer (a malformed request: what follows it
  // cannot be trusted to be the next request).
  bool close_connection = false;
  // Set for a streamed answer: runs after the header went out, for as long as it streams.
  std::function<boost::asio::awaitable<void>(EventSink&)> stream;
};

Response json_response(const nlohmann::ordered_json& value, unsigned status = 200);
Response detail_response(unsigned status, std::string_view detail);

// The CORS headers that every answer to a request with an Origin carries.
void add_cors_headers(const CorsPolicy& policy, const std::optional<std::string>& origin, Response& response);

// A handler refuses its request: {"detail": message} with this status.
struct HttpError : std::runtime_error {
  HttpError(unsigned status_in, const std::string& detail, HeaderList headers_in = {})
      : std::runtime_error(detail), status(status_in), headers(std::move(headers_in)) {}
  unsigned status;
  HeaderList headers;  // sent with the error answer (Retry-After)
};

// One failing input of request validation.
struct ValidationIssue {
  std::vector<std::string> loc;
  std::string msg;
  std::string type;
};

// Request validation failed: 422 with one entry per failing input.
struct ValidationError : std::runtime_error {
  explicit ValidationError(std::vector<ValidationIssue> issues_in)
      : std::runtime_error("validation failed"), issues(std::move(issues_in)) {}
  std::vector<ValidationIssue> issues;
};

// Required query parameters checked together, so one 422 names all that are missing.
std::vector<std::string> required_queries(const Request& request, const std::vector<std::string>& names);
// A JSON object body sent as application/json, or a 422.
nlohmann::json json_object_body(const Request& request);

// A route's handler, bound to the parts of the service it uses.
using Handler = std::function<boost::asio::awaitable<Response>(const Request&)>;

// What every request is checked against before it reaches a route, and where an
// unexpected failure of a handler is logged.
struct RequestChecks {
  const CorsPolicy& cors;
  int port;  // the port that the Host header must name
  const LogSink& log;
};

// What a route asks of the dispatch beyond its handler.
struct RouteRules {
  // A GET route that changes state: refused, like any POST, from another site.
  bool changes_state = false;
  // Its handler spends the user's Roblox account: refused from another site too.
  bool uses_account = false;
  // Its handler waits on the network: the connection watches for the caller leaving.
  bool watches_caller = false;
};

class App {
 public:
  // `pattern` is an exact path, or ends with one "{name}" segment.
  void add_route(std::string method, std::string pattern, Handler handler, RouteRules rules = {});

  // Everything a request goes through; never throws.
  boost::asio::awaitable<Response> dispatch(RequestChecks checks, Request request) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
    RouteRules rules;
  };
  std::vector<Route> routes_;
};

}  // namespace bridge
