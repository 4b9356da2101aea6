#pragma once
// Reading what Roblox answers: every answer is bounded in size and nesting before it is
// used, and texts built from its values for logs, pages and errors are short excerpts.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bridge {

// The longest answer body read from a Roblox API (JSON answers are a few hundred bytes).
inline constexpr std::uint64_t MAX_ROBLOX_ANSWER_BYTES = 1 << 20;
// How much of an outside text a log line, a page or an error quotes.
inline constexpr std::size_t EXCERPT_CHARACTERS = 300;

// A Roblox answer past the bounds: larger than the limit or nested too deeply. It is
// never usable, so a waiting upload fails with it.
class RobloxAnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Roblox's <what> is larger than 1 MiB (1048576 bytes)".
std::string roblox_answer_too_large(std::string_view what);

// Parses `body` within the nesting bound, or throws RobloxAnswerError naming `what`
// ("token answer", "operation answer", ...); text that is not JSON throws
// std::runtime_error quoting an excerpt of it.
nlohmann::json parse_roblox_json(std::string_view body, std::string_view what);

// The first `characters` characters of `text`, with "…" when it was longer.
std::string text_excerpt(std::string_view text, std::size_t characters = EXCERPT_CHARACTERS);

// A JSON value written on one line, cut to `characters` characters (with "…"). Walks
// the value with a stack of its own, so no depth of nesting recurses.
std::string json_excerpt(const nlohmann::json& value, std::size_t characters = EXCERPT_CHARACTERS);

}  // namespace bridge
