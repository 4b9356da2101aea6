#pragma once
// Text helpers shared by the log lines, the result page and the window: UTF-8 code
// points, letter case, escaping, encodings, sizes and times as the logs write them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bridge {

// Code points of UTF-8 text; an invalid byte becomes U+FFFD.
std::u32string utf8_to_code_points(std::string_view text);
std::string code_points_to_utf8(std::u32string_view points);

// The first `count` characters (code points), the whole text when shorter.
std::string first_characters(std::string_view text, std::size_t count);
std::size_t character_count(std::string_view text);

// ASCII letter case only: other bytes, UTF-8 included, stay as they are.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool iequals(std::string_view a, std::string_view b);

// `text` without the leading and trailing characters found in `blanks`.
std::string_view trim(std::string_view text, std::string_view blanks = " \t");

// The unsigned little-endian number of `width` bytes (1 to 4) at `at`; the caller
// checks the bounds.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, int width);

// application/x-www-form-urlencoded: letters, digits and "_.-~" stay, a space becomes
// "+", every other byte "%XX" in upper case.
std::string form_encode(std::string_view text);
std::string form_encode_pairs(const std::initializer_list<std::pair<std::string_view, std::string_view>>& pairs);

// RFC 3986 percent-encoding of one path segment (everything but unreserved characters).
std::string percent_encode_segment(std::string_view text);
// The value of one hexadecimal digit (either case); -1 for any other character.
int hex_digit_value(char c);

std::string base64_standard(std::string_view bytes);  // padded with "="
std::string base64_url_unpadded(std::string_view bytes);

// A JSON string literal in ASCII only: \uXXXX (lower-case) for everything outside
// U+0020..U+007E, and "<", ">" and "&" too, so it is safe inside a script element.
std::string ascii_json_string_literal(std::string_view text);

// A JSON string literal with everything outside ASCII as \uXXXX (lower-case, UTF-16
// units), the form of the asset-creation request.
std::string ascii_json_string(std::string_view text);

// Kilobytes as the log lines count them, rounded up: a file of some bytes is never "0 KB".
std::size_t kilobytes(std::size_t bytes);

// ISO 8601 local time to the second, without offset.
std::string local_iso_time(double epoch_seconds);

}  // namespace bridge
