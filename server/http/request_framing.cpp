#include "server/http/request_framing.hpp"

#include "server/text.hpp"

namespace bridge {

bool framing_is_valid(const std::vector<std::string_view>& transfer_encodings, unsigned version) {
  if (transfer_encodings.empty()) return true;
  if (version < 11) return false;
  // The codings of every line, as one list; the last one decides.
  std::string_view last;
  for (const std::string_view line : transfer_encodings) {
    std::size_t start = 0;
    while (start <= line.size()) {
      const std::size_t comma = std::min(line.find(',', start), line.size());
      const std::string_view coding = trim(line.substr(start, comma - start));
      if (!coding.empty()) last = coding;
      start = comma + 1;
    }
  }
  return iequals(last, "chunked");
}

std::size_t read_ahead_room(std::string_view buffered, std::size_t bound) {
  if (buffered.size() >= bound || buffered.find("\r\n\r\n") != std::string_view::npos) return 0;
  return bound - buffered.size();
}

}  // namespace bridge
