#pragma once
// The bytes that go before an answer's body, written by hand so that head and body
// leave together in one buffer sequence.
#include <string>
#include <string_view>

#include "server/http/http_app.hpp"

namespace bridge {

// Status line and fields of an answer with a body of known length (Content-Length);
// "Connection" says close or keep-alive where the version's default differs.
std::string answer_head(const Response& response, unsigned version, bool keep_alive);

// Status line and fields of a streamed answer: chunked for HTTP/1.1; for HTTP/1.0
// neither chunked nor kept alive, the answer ends when the connection closes.
std::string stream_answer_head(const Response& response, unsigned version);

// One chunk of a chunked body, and the chunk that ends the body.
std::string chunk(std::string_view data);
inline constexpr std::string_view LAST_CHUNK = "0\r\n\r\n";

}  // namespace bridge
