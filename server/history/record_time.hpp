#pragma once
// The time a record was made, read once from its text.
#include <optional>
#include <string>

namespace bridge {

// The date and time as written; an offset is accepted and not applied.
struct CalendarTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  bool operator==(const CalendarTime&) const = default;
};

// An ISO 8601 date or date-time ("2026-12-14", "2026-12-14T09:30:05.5+01:00",
// "20261214T0930"); nothing when the text is not one.
std::optional<CalendarTime> parse_record_time(const std::string& text);

}  // namespace bridge
