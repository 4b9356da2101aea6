/*
 * Builds the text that frames an answer on the wire, as plain strings and without touching a
 * socket. Both head builders write the status line, Content-Type, the answer's own headers, the
 * fields that tell the client where the body ends, and the empty line that closes the head. The
 * body itself is left to the caller; for a streamed answer it can be framed piece by piece with
 * the chunk function.
 */
#include "server/http/answer_head.hpp"

#include <cstdio>

#include <boost/beast/http/status.hpp>

#include "server/text.hpp"

namespace bridge {
namespace {

// The version holds major and minor as tens and units: 11 gives "HTTP/1.1", 10 gives "HTTP/1.0".
void append_status_line(std::string& head, unsigned version, unsigned status) {
  head += "HTTP/";
  head += static_cast<char>('0' + version / 10);
  head += '.';
  head += static_cast<char>('0' + version % 10);
  head += ' ';
  head += std::to_string(status);
  head += ' ';
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  head.append(reason.data(), reason.size());
  head += "\r\n";
}

void append_field(std::string& head, std::string_view name, std::string_view value) {
  head += name;
  head += ": ";
  head += value;
  head += "\r\n";
}

}  // namespace

std::string answer_head(const Response& response, unsigned version, bool keep_alive) {
  std::string head;
  head.reserve(256);
  append_status_line(head, version, response.status);
  append_field(head, "Content-Type", response.content_type);
  for (const auto& [name, value] : response.headers) append_field(head, name, value);
  if (version >= 11 && !keep_alive) append_field(head, "Connection", "close");
  if (version < 11 && keep_alive) append_field(head, "Connection", "keep-alive");
  // The length is that of the whole body, even when the caller answers HEAD and sends the head
  // alone.
  append_field(head, "Content-Length", std::to_string(response.body.size()));
  head += "\r\n";
  return head;
}

std::string stream_answer_head(const Response& response, unsigned version) {
  const bool chunked = version >= 11;
  std::string head;
  append_status_line(head, version, response.status);
  append_field(head, "Content-Type", response.content_type);
  // Below HTTP/1.1 a Connection field set by the handler is dropped, because closing the
  // connection is what marks the end of the stream.
  for (const auto& [name, value] : response.headers)
    if (chunked || !iequals(name, "Connection")) append_field(head, name, value);
  if (chunked) append_field(head, "Transfer-Encoding", "chunked");
  head += "\r\n";
  return head;
}

std::string chunk(std::string_view data) {
  // A 64-bit size needs at most 16 hex digits, so with CRLF and the terminator it takes 19 bytes.
  // "hello" becomes "5\r\nhello\r\n"; empty data gives the same bytes as LAST_CHUNK and so ends
  // the body.
  char size[20];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string framed(size, static_cast<std::size_t>(n));
  framed += data;
  framed += "\r\n";
  return framed;
}

}  // namespace bridge
