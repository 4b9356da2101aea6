#include "server/roblox/moderation.hpp"

#include <cctype>

#include "server/roblox/roblox_answer.hpp"

namespace bridge {
using nlohmann::json;

namespace {

const json* moderation_result(const json& asset) {
  if (!asset.is_object()) return nullptr;
  const auto it = asset.find("moderationResult");
  return it != asset.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

Moderation moderation_of(const json& asset) {
  const json* result = moderation_result(asset);
  if (!result) return Moderation::unknown;
  const auto state = result->find("moderationState");
  if (state == result->end() || !state->is_string()) return Moderation::unknown;
  std::string name = state->get<std::string>();
  // The reference names the states; Roblox's own examples use the enum spelling.
  if (name.starts_with("MODERATION_STATE_")) {
    name = name.substr(17);
    for (std::size_t i = 1; i < name.size(); ++i) name[i] = static_cast<char>(std::tolower(name[i]));
  }
  return moderation_named(name);
}

Moderation operation_moderation(const json& operation) {
  if (!operation.is_object()) return Moderation::unknown;
  const auto response = operation.find("response");
  return response == operation.end() ? Moderation::unknown : moderation_of(*response);
}

std::optional<std::string> moderation_name(Moderation state) {
  switch (state) {
    case Moderation::reviewing: return "Reviewing";
    case Moderation::rejected: return "Rejected";
    case Moderation::approved: return "Approved";
    case Moderation::unknown: break;
  }
  return std::nullopt;
}

Moderation moderation_named(const std::string& name) {
  if (name == "Reviewing") return Moderation::reviewing;
  if (name == "Rejected") return Moderation::rejected;
  if (name == "Approved") return Moderation::approved;
  return Moderation::unknown;
}

std::string moderation_rejected_text(const json& asset) {
  std::string text = "Roblox moderation rejected this model";
  // Not in the reference: taken when Roblox gives one, never required.
  if (const json* result = moderation_result(asset)) {
    for (const char* name : {"reason", "message"}) {
      const auto it = result->find(name);
      if (it != result->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return text + ": " + text_excerpt(it->get<std::string>());
    }
  }
  return text;
}

std::string operation_rejected_text(const json& operation) {
  return moderation_rejected_text(operation.at("response"));
}

}  // namespace bridge
