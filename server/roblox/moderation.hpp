#pragma once
// Roblox's moderation of a new asset: the state an Asset carries in
// moderationResult.moderationState, which Roblox spells both "Rejected" and
// "MODERATION_STATE_REJECTED".
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace bridge {

enum class Moderation { unknown, reviewing, rejected, approved };

// The state of an Asset object (a finished operation's `response`, or the answer of
// GET /assets/v1/assets/{id}); unknown when it has none or one not documented.
Moderation moderation_of(const nlohmann::json& asset);

// The state of a finished operation's asset.
Moderation operation_moderation(const nlohmann::json& operation);

// "Reviewing", "Rejected" or "Approved", as the upload record keeps it; nothing for unknown.
std::optional<std::string> moderation_name(Moderation state);

// The record's `moderationState` read back; unknown when absent or not one of the three.
Moderation moderation_named(const std::string& name);

// "Roblox moderation rejected this model", with Roblox's reason after a colon when the
// asset gives one.
std::string moderation_rejected_text(const nlohmann::json& asset);
// The same for a finished operation whose asset moderation rejected.
std::string operation_rejected_text(const nlohmann::json& operation);

}  // namespace bridge
