#include "server/roblox/operation.hpp"

#include <algorithm>
#include <stdexcept>

#include "server/roblox/roblox_answer.hpp"

namespace bridge {
using nlohmann::json;

void expect_operation_object(const json& answer, std::string_view call) {
  if (!answer.is_object())
    throw std::runtime_error("Roblox answered the " + std::string(call) + " with something that is not a JSON object");
}

std::optional<std::string> operation_path(const json& operation) {
  if (!operation.is_object()) return std::nullopt;
  const auto path = operation.find("path");
  if (path == operation.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) return std::nullopt;
  return path->get<std::string>();
}

std::string operation_id_of(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

bool operation_done(const json& operation) {
  if (!operation.is_object()) return false;
  const auto done = operation.find("done");
  return done != operation.end() && done->is_boolean() && done->get<bool>();
}

std::optional<std::string> operation_error(const json& operation) {
  if (!operation.is_object()) return std::nullopt;
  const auto error = operation.find("error");
  if (error == operation.end() || error->is_null() || (error->is_object() && error->empty()) ||
      (error->is_string() && error->get_ref<const std::string&>().empty()) || (error->is_array() && error->empty()) ||
      (error->is_boolean() && !error->get<bool>()))
    return std::nullopt;
  if (error->is_object()) {
    const auto message = error->find("message");
    if (message != error->end() && !message->is_null())
      return message->is_string() ? text_excerpt(message->get_ref<const std::string&>(), MAX_ERROR_CHARACTERS)
                                  : json_excerpt(*message);
  }
  return std::string("Unknown error");
}

std::optional<std::string> asset_id_of(const json& operation) {
  if (!operation.is_object()) return std::nullopt;
  const auto response = operation.find("response");
  if (response == operation.end() || !response->is_object()) return std::nullopt;
  const auto id = response->find("assetId");
  if (id == response->end() || id->is_null()) return std::nullopt;
  std::string text = id->is_string() ? text_excerpt(id->get_ref<const std::string&>()) : json_excerpt(*id);
  if (text.empty()) return std::nullopt;
  return text;
}

bool is_asset_id(std::string_view text) {
  return !text.empty() && text.size() <= 30 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace bridge
