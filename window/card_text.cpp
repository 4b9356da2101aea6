#include "window/card_text.hpp"

#include "server/text.hpp"

namespace bridge {

std::optional<std::string> moderation_word(const UploadRecord& record) {
  const std::string state = record.moderation_state().shown_or("");
  if (record.has_status(UploadStatus::completed) && state == "Reviewing") return "In review";
  if (record.has_status(UploadStatus::failed) && state == "Rejected") return "Rejected";
  return std::nullopt;
}

std::string shorten(const std::string& text, std::size_t limit, std::size_t keep) {
  if (character_count(text) <= limit) return text;
  return first_characters(text, keep) + "\u2026";
}

namespace {

std::string two(int v) {
  std::string text = v < 10 ? "0" : "";
  text += std::to_string(v);
  return text;
}

}  // namespace

std::string card_time_text(const RecordTime& created_at) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto& t = created_at.parsed;
  if (!t) return created_at.text.shown_or("");
  return std::string(months[t->month - 1]) + " " + two(t->day) + ", " + two(t->hour) + ":" + two(t->minute);
}

std::string roblox_studio_url(const std::string& asset_id, std::int64_t now_ms) {
  return "roblox-studio:1+launchtime:" + std::to_string(now_ms) + "+launchmode:asset+assetid:" + asset_id;
}

}  // namespace bridge
