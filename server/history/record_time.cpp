#include "server/history/record_time.hpp"

#include <cctype>
#include <cstddef>

namespace bridge {

namespace {

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads the text from left to right; every step says whether it found what it wanted.
class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text) {}

  // Exactly `count` digits.
  bool number(std::size_t count, int& out) {
    if (at_ + count > text_.size()) return false;
    int value = 0;
    for (std::size_t i = at_; i < at_ + count; ++i) {
      if (!is_digit(text_[i])) return false;
      value = value * 10 + (text_[i] - '0');
    }
    out = value;
    at_ += count;
    return true;
  }
  bool skip(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // A digit here and at least one character after it.
  bool two_more_start_with_digit() const { return at_ + 1 < text_.size() && is_digit(text_[at_]); }
  std::size_t skip_digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    return at_ - start;
  }
  bool done() const { return at_ == text_.size(); }

 private:
  const std::string& text_;
  std::size_t at_ = 0;
};

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// "2026-12-14" or "20261214".
bool read_date(Cursor& in, CalendarTime& t) {
  if (!in.number(4, t.year)) return false;
  const bool read = in.skip('-') ? in.number(2, t.month) && in.skip('-') && in.number(2, t.day)
                                 : in.number(2, t.month) && in.number(2, t.day);
  return read && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= days_in_month(t.year, t.month);
}

// ":30", "30" or nothing.
bool read_optional_part(Cursor& in, int& value) {
  if (in.skip(':')) return in.number(2, value);
  if (in.two_more_start_with_digit()) return in.number(2, value);
  return true;
}

// "Z", "+01", "-01:30", "+0130" or nothing.
bool read_offset(Cursor& in) {
  if (in.skip('Z')) return true;
  if (!in.skip('+') && !in.skip('-')) return true;
  int hours = 0;
  int minutes = 0;
  if (!in.number(2, hours)) return false;
  in.skip(':');
  if (!in.done() && !in.number(2, minutes)) return false;
  return hours <= 23 && minutes <= 59;
}

// "T09:30:05.25" and an offset, or " 0930".
bool read_clock(Cursor& in, CalendarTime& t) {
  if (!in.skip('T') && !in.skip(' ')) return false;
  int second = 0;
  if (!in.number(2, t.hour) || !read_optional_part(in, t.minute) || !read_optional_part(in, second)) return false;
  if ((in.skip('.') || in.skip(',')) && in.skip_digits() == 0) return false;
  if (!read_offset(in)) return false;
  return in.done() && t.hour <= 23 && t.minute <= 59 && second <= 59;
}

}  // namespace

std::optional<CalendarTime> parse_record_time(const std::string& text) {
  Cursor in(text);
  CalendarTime t;
  if (!read_date(in, t)) return std::nullopt;
  if (in.done()) return t;
  if (!read_clock(in, t)) return std::nullopt;
  return t;
}

}  // namespace bridge
