#include "server/roblox/roblox_answer.hpp"

#include <vector>

#include "server/json_nesting.hpp"
#include "server/text.hpp"

namespace bridge {
using nlohmann::json;

std::string roblox_answer_too_large(std::string_view what) {
  return "Roblox's " + std::string(what) + " is larger than 1 MiB (" + std::to_string(MAX_ROBLOX_ANSWER_BYTES) +
         " bytes)";
}

json parse_roblox_json(std::string_view body, std::string_view what) {
  if (!json_nesting_within(body))
    throw RobloxAnswerError("Roblox's " + std::string(what) + " nests more than " + std::to_string(MAX_JSON_DEPTH) +
                            " levels deep");
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded())
    throw std::runtime_error("Roblox's " + std::string(what) + " is not JSON: " + text_excerpt(body));
  return value;
}

std::string text_excerpt(std::string_view text, std::size_t characters) {
  // A character takes at most 4 bytes: the rest is never looked at.
  const std::string_view head = text.substr(0, characters * 4 + 4);
  const std::u32string points = utf8_to_code_points(head);
  if (points.size() <= characters && head.size() == text.size()) return code_points_to_utf8(points);
  return code_points_to_utf8(std::u32string_view(points).substr(0, characters)) + "\u2026";
}

namespace {

std::string scalar_text(const json& value, std::size_t characters) {
  if (value.is_string()) {
    const json shortened = text_excerpt(value.get_ref<const std::string&>(), characters);
    return shortened.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return value.dump(-1, ' ', false, json::error_handler_t::replace);  // a scalar: no recursion
}

}  // namespace

std::string json_excerpt(const json& value, std::size_t characters) {
  struct Frame {
    const json* node;
    json::const_iterator next;
    bool first;
  };
  std::vector<Frame> open;
  std::string out;
  const std::size_t byte_budget = characters * 4 + 4;
  auto enter = [&](const json& v) {
    if (v.is_object() || v.is_array()) {
      out += v.is_object() ? '{' : '[';
      open.push_back({&v, v.cbegin(), true});
    } else {
      out += scalar_text(v, characters);
    }
  };
  enter(value);
  while (!open.empty() && out.size() < byte_budget) {
    Frame& frame = open.back();
    if (frame.next == frame.node->cend()) {
      out += frame.node->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (!frame.first) out += ',';
    frame.first = false;
    const auto item = frame.next++;
    if (frame.node->is_object()) out += scalar_text(json(item.key()), characters) + ':';
    enter(*item);  // may grow `open`: `frame` is not used after this
  }
  std::string shown = text_excerpt(out, characters);
  if (!open.empty() && !shown.ends_with("\u2026")) shown += "\u2026";  // cut short by the budget
  return shown;
}

}  // namespace bridge
