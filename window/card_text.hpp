#pragma once
// Texts of the upload cards, computed from a record without touching Tk.
#include <cstdint>
#include <optional>
#include <string>

#include "server/history/upload_record.hpp"

namespace bridge {

// What Roblox's moderation says where a user looks first: "In review" for a completed
// upload still being reviewed, "Rejected" for one that moderation rejected; nothing
// otherwise (approved, or no word from moderation).
std::optional<std::string> moderation_word(const UploadRecord& record);

// Above `limit` characters: the first `keep` and "…".
std::string shorten(const std::string& text, std::size_t limit, std::size_t keep);

// "%b %d, %H:%M" (English month names whatever the locale) of the record's time; its
// text as it stands when that is no date.
std::string card_time_text(const RecordTime& created_at);

// roblox-studio:1+launchtime:<ms>+launchmode:asset+assetid:<id>
std::string roblox_studio_url(const std::string& asset_id, std::int64_t now_ms);

}  // namespace bridge
