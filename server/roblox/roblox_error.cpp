#include "server/roblox/roblox_error.hpp"

#include <nlohmann/json.hpp>

#include "server/json_nesting.hpp"
#include "server/roblox/roblox_answer.hpp"

namespace bridge {
using nlohmann::json;

namespace {

std::string scalar(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  return "";
}

std::string member_text(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? "" : scalar(*it);
}

// "message (code)", or whichever of the two is there.
std::string message_and_code(const json& object) {
  std::string message = member_text(object, "message");
  if (message.empty()) message = member_text(object, "error_description");
  std::string code = member_text(object, "code");
  if (code.empty() || code == "0") code = member_text(object, "error");
  if (code == "0") code.clear();
  if (message.empty()) return code;
  if (code.empty() || code == message) return message;
  return message + " (" + code + ")";
}

std::string join(const std::string& a, const std::string& b) { return a.empty() ? b : b.empty() ? a : a + "; " + b; }

std::string read_shapes(const json& body) {
  if (!body.is_object()) return "";
  std::string text = message_and_code(body);
  const auto errors = body.find("errors");
  if (errors != body.end() && errors->is_array()) {
    for (const auto& e : *errors)
      if (e.is_object()) text = join(text, message_and_code(e));
  } else if (errors != body.end() && errors->is_object()) {
    text = join(text, member_text(body, "title"));
    for (const auto& [field, problems] : errors->items()) {
      std::string said;
      for (const auto& p : problems.is_array() ? problems : json::array({problems})) said = join(said, scalar(p));
      text = join(text, field + ": " + said);
    }
  }
  return text;
}

json parsed(std::string_view body) {
  if (!json_nesting_within(body)) return nullptr;
  return json::parse(body, nullptr, false);
}

}  // namespace

std::string roblox_error_text(std::string_view body) {
  const std::string said = read_shapes(parsed(body));
  return text_excerpt(said.empty() ? body : std::string_view(said));
}

std::string oauth_error_text(std::string_view body) {
  const json value = parsed(body);
  if (value.is_object()) {
    if (std::string code = member_text(value, "error"); !code.empty()) return text_excerpt(code);
  }
  return roblox_error_text(body);
}

}  // namespace bridge
