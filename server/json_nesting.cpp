#include "server/json_nesting.hpp"

#include <stdexcept>

namespace bridge {

bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

nlohmann::json parse_json_checked(std::string_view text) {
  if (!json_nesting_within(text))
    throw std::runtime_error("JSON nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep");
  return nlohmann::json::parse(text);
}

}  // namespace bridge
