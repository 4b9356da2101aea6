#pragma once
// Texts of the upload cards, computed from a record without touching Tk.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace bridge {

// A record field as text: strings as they are, absent or null as nothing, other
// values (only in hand-edited files) as their JSON text.
std::optional<std::string> record_text(const nlohmann::ordered_json& record, const char* field);
std::string record_text_or(const nlohmann::ordered_json& record, const char* field, const std::string& fallback);

// What Roblox's moderation says where a user looks first: "In review" for a completed
// upload still being reviewed, "Rejected" for one that moderation rejected; nothing
// otherwise (approved, or no word from moderation).
std::optional<std::string> moderation_word(const nlohmann::ordered_json& record);

// What was done to the model on its way to Roblox ("Converted from OBJ"), and the
// sentences behind it for the tooltip; nothing when the model went as it came.
struct PreparationText {
  std::string summary;
  std::string detail;
};
std::optional<PreparationText> preparation_of(const nlohmann::ordered_json& record);

// Above `limit` characters: the first `keep` and "…".
std::string shorten(const std::string& text, std::size_t limit, std::size_t keep);

// "%b %d, %H:%M" (English month names whatever the locale) of an ISO 8601 date or
// date-time; the text as it stands when it is not one.
std::string card_time_text(const std::string& created_at);

// roblox-studio:1+launchtime:<ms>+launchmode:asset+assetid:<id>
std::string roblox_studio_url(const std::string& asset_id, std::int64_t now_ms);

}  // namespace bridge
