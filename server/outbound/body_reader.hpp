#pragma once
// Sends bytes that the request already holds, where they lie, so a big model is never
// copied but into libcurl's own send buffer. It rewinds only for an answer that arrived
// since its last rewind (a 307 or 308 redirect): libcurl's own resend after a
// connection died unanswered is refused, so a body that may have been acted on is never
// sent twice by one send().
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <curl/curl.h>

namespace bridge {

struct BodyReader {
  std::shared_ptr<const void> owner;  // keeps the pieces alive
  std::vector<std::string_view> pieces;
  std::size_t size = 0;
  std::size_t piece = 0;  // where the next byte comes from
  std::size_t within = 0;
  const std::uint64_t* answers = nullptr;  // answers the transfer has seen
  std::uint64_t answers_at_rewind = 0;

  // libcurl's read and seek callbacks, with the reader as their data.
  static size_t read(char* buffer, size_t size, size_t nitems, void* arg);
  static int seek(void* arg, curl_off_t offset, int origin);
};

}  // namespace bridge
