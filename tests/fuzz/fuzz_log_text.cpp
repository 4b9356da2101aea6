// Log-line escaping: whatever outside text holds, what reaches a log line has no control
// character, no line or paragraph separator and no format character (bidi controls,
// zero-width characters, tags), is valid UTF-8, stays within its bound, and reads back
// as exactly the text it came from, so no two texts give the same line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/log_text.hpp"
#include "server/text.hpp"

namespace {

bool is_format_character(char32_t p) {
  return p == 0xad || (p >= 0x600 && p <= 0x605) || p == 0x61c || p == 0x6dd || p == 0x70f || p == 0x890 ||
         p == 0x891 || p == 0x8e2 || p == 0x180e || (p >= 0x200b && p <= 0x200f) || (p >= 0x2028 && p <= 0x202e) ||
         (p >= 0x2060 && p <= 0x2064) || (p >= 0x2066 && p <= 0x206f) || p == 0xfeff || (p >= 0xfff9 && p <= 0xfffb) ||
         p == 0x110bd || p == 0x110cd || (p >= 0x13430 && p <= 0x1343f) || (p >= 0x1bca0 && p <= 0x1bca3) ||
         (p >= 0x1d173 && p <= 0x1d17a) || p == 0xe0001 || (p >= 0xe0020 && p <= 0xe007f);
}

// True when `text` is well-formed UTF-8 holding none of the code points that must be escaped.
bool is_clean(std::string_view text) {
  const std::u32string points = bridge::utf8_to_code_points(text);
  if (bridge::code_points_to_utf8(points) != text) return false;  // an invalid byte came through
  for (char32_t p : points)
    if (p < 0x20 || p == 0x7f || (p >= 0x80 && p <= 0x9f) || p == 0xfffd || is_format_character(p)) return false;
  return true;
}

std::optional<unsigned> hex_value(std::string_view digits) {
  unsigned value = 0;
  for (char c : digits) {
    const auto at = std::string_view("0123456789abcdef").find(c);
    if (at == std::string_view::npos) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(at);
  }
  return value;
}

// The text a line was escaped from, or nothing when the line holds a broken escape.
std::optional<std::string> unescape(std::string_view line) {
  std::string out;
  while (!line.empty()) {
    const char c = line.front();
    line.remove_prefix(1);
    if (c != '\\') {
      out += c;
      continue;
    }
    if (line.empty()) return std::nullopt;
    const char kind = line.front();
    line.remove_prefix(1);
    // Pairs of an escape's letter and the character it stands for.
    constexpr std::string_view simple("n\nr\rt\t0\0e\x1b\\\\", 12);
    if (const auto at = simple.find(kind); at != std::string_view::npos && at % 2 == 0) {
      out += simple[at + 1];
      continue;
    }
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0 || line.size() < digits) return std::nullopt;
    const auto value = hex_value(line.substr(0, digits));
    line.remove_prefix(digits);
    if (!value) return std::nullopt;
    if (kind == 'x')
      out += static_cast<char>(*value);
    else
      out += bridge::code_points_to_utf8(std::u32string(1, static_cast<char32_t>(*value)));
  }
  return out;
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
  // Each character becomes at most ten bytes ("\U000e0001"), plus the ellipsis.
  if (bounded.size() > bound * 10 + 3) __builtin_trap();
  // Escaping loses nothing and confuses nothing: the text reads back as the input.
  if (unescape(bridge::log_text(input, static_cast<std::size_t>(-1))) != input) __builtin_trap();
  // A whole line keeps its backslashes, and so the escapes already written into it.
  if (is_clean(input) && line != input) __builtin_trap();
  return 0;
}
