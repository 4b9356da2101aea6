#include "window/activity_feed.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "server/text.hpp"
#include "window/card_text.hpp"
#include "window/theme.hpp"

namespace bridge {

void ActivityFeed::push(std::string entry) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    wake = !reader_woken_;
    reader_woken_ = true;
  }
  if (wake && wake_) wake_();
}

std::vector<std::string> ActivityFeed::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> all(std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.end()));
  entries_.clear();
  return all;
}

bool ActivityFeed::settle() {
  std::lock_guard lock(mutex_);
  if (!entries_.empty()) return false;
  reader_woken_ = false;
  return true;
}

std::optional<std::string> ActivityFeed::try_pop() {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  std::string entry = std::move(entries_.front());
  entries_.pop_front();
  return entry;
}

namespace {

std::string strip(const std::string& text) { return std::string(trim(text, " \t\n\v\f\r")); }

bool contains(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

}  // namespace

std::string feed_piece(const std::string& text) {
  std::string piece = text;
  while (!piece.empty() && piece.back() == '\n') piece.pop_back();
  return strip(piece);
}

StdoutToQueue::StdoutToQueue(ActivityFeed& queue, std::streambuf* original) : queue_(queue), original_(original) {}

void StdoutToQueue::write(const std::string& text) {
  if (std::string piece = feed_piece(text); !piece.empty()) queue_.push(std::move(piece));
  if (original_) {
    try {
      original_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    } catch (...) {}
  }
}

std::streamsize StdoutToQueue::xsputn(const char* s, std::streamsize n) {
  write(std::string(s, static_cast<std::size_t>(n)));
  return n;
}

StdoutToQueue::int_type StdoutToQueue::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) write(std::string(1, traits_type::to_char_type(c)));
  return traits_type::not_eof(c);
}

int StdoutToQueue::sync() {
  if (original_) {
    try {
      original_->pubsync();
    } catch (...) {}
  }
  return 0;
}

std::string shorten_activity_name(const std::string& name) {
  if (character_count(name) <= 20) return name;
  return first_characters(name, 18) + "\u2026";
}

std::optional<ActivityChange> activity_for_entry(const std::string& entry) {
  const std::string folded = ascii_lower(entry);
  if (contains(folded, "[upload] starting:")) {
    const std::string name = strip(entry.substr(entry.find(':') + 1));
    return ActivityChange{"Uploading \"" + shorten_activity_name(name) + "\"\u2026", theme::C_LIME, 0};
  }
  if (contains(folded, "[poll] upload completed")) return ActivityChange{"Upload Complete", theme::C_LIME, 5000};
  if ((contains(folded, "failed") || contains(folded, "error")) &&
      (contains(folded, "upload") || contains(folded, "poll")))
    return upload_failed_activity();
  return std::nullopt;
}

ActivityChange upload_failed_activity() { return ActivityChange{"Upload Failed", theme::C_PINK, 8000}; }

namespace {

std::string byte_size_text(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

}  // namespace

std::string transfer_progress_text(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return byte_size_text(done);
  done = std::min(done, total);
  return byte_size_text(done) + " of " + byte_size_text(total) + " (" + std::to_string(done * 100 / total) + " %)";
}

std::optional<ActivityChange> activity_for_newest_record(const nlohmann::ordered_json& record) {
  const std::string status = record_text_or(record, "status", "");
  if (status == "processing") {
    const std::string name = shorten_activity_name(record_text_or(record, "displayName", "Model"));
    return ActivityChange{"Uploading \"" + name + "\"\u2026", theme::C_LIME, 0};
  }
  if (status == "completed") return ActivityChange{"Upload Complete", theme::C_LIME, 5000};
  if (status == "failed") return upload_failed_activity();
  return std::nullopt;
}

}  // namespace bridge
