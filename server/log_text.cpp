#include "server/log_text.hpp"

#include <cstdint>
#include <optional>

namespace bridge {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += HEX[byte >> 4];
  out += HEX[byte & 0xf];
}

// \uXXXX, or \UXXXXXXXX beyond the first plane.
void append_code_point_escape(std::string& out, char32_t point) {
  const bool wide = point > 0xffff;
  out += wide ? "\\U" : "\\u";
  for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) out += HEX[(point >> shift) & 0xf];
}

// The line and paragraph separators, and Unicode's format characters (general category
// Cf, Unicode 15): invisible, yet they reorder (bidi), join, hide or tag the text around them.
bool is_escaped_format_character(char32_t point) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range ranges[] = {
      {0xad, 0xad},       {0x600, 0x605},     {0x61c, 0x61c},     {0x6dd, 0x6dd},     {0x70f, 0x70f},
      {0x890, 0x891},     {0x8e2, 0x8e2},     {0x180e, 0x180e},   {0x200b, 0x200f},   {0x2028, 0x202e},
      {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
      {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
      {0xe0020, 0xe007f},
  };
  if (point < 0xad) return false;
  for (const Range& r : ranges)
    if (point >= r.first && point <= r.last) return true;
  return false;
}

// The code point of the well-formed UTF-8 sequence at the front of `text` and its
// length; nothing for an invalid, overlong or truncated sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_one(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t point = 0;
  if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    point = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    point = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return std::nullopt;
    point = (point << 6) | (next & 0x3f);
  }
  const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
  const bool surrogate = point >= 0xd800 && point <= 0xdfff;
  if (overlong || surrogate || point > 0x10ffff) return std::nullopt;
  return std::pair<char32_t, std::size_t>{point, length};
}

// `backslash`: a backslash is written as \\ too (outside text; a whole line holds the
// escapes already written into it, which must stay as they are).
void append_escaped(std::string& out, char32_t point, std::string_view bytes, bool backslash) {
  switch (point) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\0': out += "\\0"; return;
    case 0x1b: out += "\\e"; return;
    default: break;
  }
  if (point == '\\' && backslash) {
    out += "\\\\";  // so an escape in the line always stands for one character of the text
    return;
  }
  if (point < 0x20 || point == 0x7f)
    append_byte_escape(out, static_cast<unsigned char>(point));
  else if ((point >= 0x80 && point <= 0x9f) || is_escaped_format_character(point))
    append_code_point_escape(out, point);
  else
    out.append(bytes);
}

std::string escape(std::string_view text, std::size_t characters, bool backslash) {
  std::string out;
  out.reserve(text.size() < characters ? text.size() : characters);
  std::size_t taken = 0;
  while (!text.empty()) {
    if (taken == characters) {
      out += "\u2026";
      break;
    }
    if (const auto decoded = decode_one(text)) {
      append_escaped(out, decoded->first, text.substr(0, decoded->second), backslash);
      text.remove_prefix(decoded->second);
    } else {
      append_byte_escape(out, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
    }
    ++taken;
  }
  return out;
}

}  // namespace

std::string log_text(std::string_view text, std::size_t characters) { return escape(text, characters, true); }

std::string log_line_escaped(std::string_view line) { return escape(line, static_cast<std::size_t>(-1), false); }

}  // namespace bridge
