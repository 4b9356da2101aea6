// Raw request bytes through the service's real parser, checks and route table, with no
// socket: whatever arrives, the service answers with a whole HTTP answer or nothing,
// and never with a failure that escapes. The same bytes as what a connection holds of a
// caller's next request: its read-ahead stays within the bound and stops once the
// parser has a whole head to go on with.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "server/http/http_server.hpp"
#include "server/http/request_framing.hpp"
#include "server/service/bridge_service.hpp"

namespace {

bridge::Settings fuzz_settings() {
  auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  bridge::Settings settings = bridge::load_settings(none, none);
  settings.client_id = "1234567890123456789";
  settings.client_secret = "secret";
  return settings;
}

struct Service {
  Service()
      : folder(std::filesystem::temp_directory_path() / ("bridge-fuzz-" + std::to_string(::getpid()))),
        service(fuzz_settings(), folder / "upload-history.json",
                {.log = [](std::string_view) {}, .open_url = [](const std::string&) {}}) {
    service.frame().set_port(5330);
  }
  ~Service() { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
  bridge::BridgeService service;
};

}  // namespace

// Whether the service's parser finds a whole request head at the front of `bytes`.
bool parser_has_whole_head(const std::string& bytes, std::size_t header_limit) {
  namespace http = boost::beast::http;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(header_limit));
  boost::beast::error_code ec;
  (void)parser.put(boost::asio::buffer(bytes), ec);
  return parser.is_header_done();
}

void check_read_ahead(const std::string& bytes) {
  constexpr std::size_t bound = 16 * 1024;
  const std::size_t room = bridge::read_ahead_room(bytes, bound);
  if (room > 0 && bytes.size() + room > bound) __builtin_trap();
  if (room > 0 && parser_has_whole_head(bytes, bound)) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Service service;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check_read_ahead(bytes);
  const std::string answer = bridge::answer_to_bytes(service.service.frame(), service.service.app(), bytes);
  if (answer.empty()) return 0;
  if (answer.rfind("HTTP/1.", 0) != 0) __builtin_trap();
  const auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) __builtin_trap();
  // Nothing from the request may start a header line of its own in the answer.
  const std::string head = answer.substr(0, head_end + 2);
  for (std::size_t at = head.find('\n'); at != std::string::npos; at = head.find('\n', at + 1))
    if (at == 0 || head[at - 1] != '\r') __builtin_trap();
  return 0;
}
