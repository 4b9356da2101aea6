#include "window/card_text.hpp"

#include <cctype>

#include "server/text.hpp"

namespace bridge {

std::optional<std::string> record_text(const nlohmann::ordered_json& record, const char* field) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(field);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string record_text_or(const nlohmann::ordered_json& record, const char* field, const std::string& fallback) {
  return record_text(record, field).value_or(fallback);
}

std::optional<std::string> moderation_word(const nlohmann::ordered_json& record) {
  const std::string status = record_text_or(record, "status", "");
  const std::string state = record_text_or(record, "moderationState", "");
  if (status == "completed" && state == "Reviewing") return "In review";
  if (status == "failed" && state == "Rejected") return "Rejected";
  return std::nullopt;
}

std::optional<PreparationText> preparation_of(const nlohmann::ordered_json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto found = record.find("preparation");
  if (found == record.end() || !found->is_object()) return std::nullopt;
  auto summary = record_text(*found, "summary");
  if (!summary || summary->empty()) return std::nullopt;
  return PreparationText{*summary, record_text(*found, "detail").value_or("")};
}

std::string shorten(const std::string& text, std::size_t limit, std::size_t keep) {
  if (character_count(text) <= limit) return text;
  return first_characters(text, keep) + "\u2026";
}

namespace {

// Reads `count` digits at `at`; false when they are not all there.
bool digits(const std::string& s, std::size_t at, std::size_t count, int& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

std::optional<DateTime> parse_iso(const std::string& s) {
  DateTime t;
  std::size_t at = 0;
  if (!digits(s, 0, 4, t.year)) return std::nullopt;
  if (s.size() > 4 && s[4] == '-') {
    if (!digits(s, 5, 2, t.month) || s.size() < 10 || s[7] != '-' || !digits(s, 8, 2, t.day)) return std::nullopt;
    at = 10;
  } else {
    if (!digits(s, 4, 2, t.month) || !digits(s, 6, 2, t.day)) return std::nullopt;
    at = 8;
  }
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month)) return std::nullopt;
  if (at == s.size()) return t;
  if (s[at] != 'T' && s[at] != ' ') return std::nullopt;
  ++at;
  int second = 0;
  if (!digits(s, at, 2, t.hour)) return std::nullopt;
  at += 2;
  auto optional_field = [&](int& value) {
    if (at < s.size() && s[at] == ':') {
      if (!digits(s, at + 1, 2, value)) return false;
      at += 3;
    } else if (at + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
      if (!digits(s, at, 2, value)) return false;
      at += 2;
    }
    return true;
  };
  if (!optional_field(t.minute) || !optional_field(second)) return std::nullopt;
  if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
    std::size_t end = at + 1;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    if (end == at + 1) return std::nullopt;
    at = end;
  }
  if (at < s.size()) {
    // An offset is accepted and not applied: the stored date and time are shown.
    if (s[at] == 'Z') {
      ++at;
    } else if (s[at] == '+' || s[at] == '-') {
      int oh = 0, om = 0;
      if (!digits(s, at + 1, 2, oh)) return std::nullopt;
      at += 3;
      if (at < s.size() && s[at] == ':') ++at;
      if (at < s.size()) {
        if (!digits(s, at, 2, om)) return std::nullopt;
        at += 2;
      }
      if (oh > 23 || om > 59) return std::nullopt;
    }
  }
  if (at != s.size() || t.hour > 23 || t.minute > 59 || second > 59) return std::nullopt;
  return t;
}

std::string two(int v) {
  std::string text = v < 10 ? "0" : "";
  text += std::to_string(v);
  return text;
}

}  // namespace

std::string card_time_text(const std::string& created_at) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto t = parse_iso(created_at);
  if (!t) return created_at;
  return std::string(months[t->month - 1]) + " " + two(t->day) + ", " + two(t->hour) + ":" + two(t->minute);
}

std::string roblox_studio_url(const std::string& asset_id, std::int64_t now_ms) {
  return "roblox-studio:1+launchtime:" + std::to_string(now_ms) + "+launchmode:asset+assetid:" + asset_id;
}

}  // namespace bridge
