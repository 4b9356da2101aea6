#pragma once
// A bound on how deeply the JSON that the bridge reads may nest, checked before parsing:
// copying, printing and comparing a value recurse once per level.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bridge {

inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// True when no array or object in `text` opens more than `limit` levels deep. Brackets
// inside strings do not count; `text` need not be valid JSON.
bool json_nesting_within(std::string_view text, std::size_t limit = MAX_JSON_DEPTH);

// Parses without exceptions: a discarded value when `text` is not JSON or nests too deeply.
template <class Json>
Json parse_json_bounded(std::string_view text) {
  if (!json_nesting_within(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

// Parses or throws: nlohmann::json::parse_error for text that is not JSON,
// std::runtime_error for JSON that nests too deeply.
nlohmann::json parse_json_checked(std::string_view text);

}  // namespace bridge
