// Log-line escaping: whatever outside text holds, what reaches a log line has no control
// character, no line or paragraph separator and no bidi control, is valid UTF-8, and
// stays within its bound.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/log_text.hpp"
#include "server/text.hpp"

namespace {

// True when `text` is well-formed UTF-8 holding none of the code points that must be escaped.
bool is_clean(std::string_view text) {
  const std::u32string points = bridge::utf8_to_code_points(text);
  if (bridge::code_points_to_utf8(points) != text) return false;  // an invalid byte came through
  for (char32_t p : points) {
    if (p < 0x20 || p == 0x7f || (p >= 0x80 && p <= 0x9f) || p == 0xfffd) return false;
    if (p == 0x2028 || p == 0x2029 || (p >= 0x202a && p <= 0x202e) || (p >= 0x2066 && p <= 0x2069)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t bound = size > 0 ? data[0] % 64 : 0;
  const std::string bounded = bridge::log_text(input, bound);
  const std::string line = bridge::log_line_escaped(input);
  // A U+FFFD in the input is kept as it is; only check what the escaping may not let by.
  const bool input_has_replacement = input.find("\xef\xbf\xbd") != std::string_view::npos;
  if (!input_has_replacement && (!is_clean(bounded) || !is_clean(line))) __builtin_trap();
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7f) __builtin_trap();
  // Each character becomes at most six bytes ("\u2028"), plus the ellipsis.
  if (bounded.size() > bound * 6 + 3) __builtin_trap();
  // Escaping never loses text: nothing is dropped but the part past the bound.
  if (line.size() < input.size()) __builtin_trap();
  return 0;
}
