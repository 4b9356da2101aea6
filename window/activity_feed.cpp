#include "window/activity_feed.hpp"

#include <algorithm>

#include "server/text.hpp"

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

}  // namespace bridge
