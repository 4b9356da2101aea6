#include "server/roblox/rate_limit.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace bridge {

namespace {

bool same_name(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

// A whole number of seconds, blanks around it allowed; nothing otherwise (an HTTP date).
std::optional<long> seconds_in(const std::string& value) {
  std::size_t i = value.find_first_not_of(" \t");
  const std::size_t end = value.find_last_not_of(" \t");
  if (i == std::string::npos) return std::nullopt;
  long n = 0;
  for (; i <= end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(value[i]))) return std::nullopt;
    if (n > 86'400) return 86'400;  // a day at most: beyond is no advice a person waits for
    n = n * 10 + (value[i] - '0');
  }
  return n;
}

std::optional<long> header_seconds(const HttpHeaders& headers, const char* name) {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return seconds_in(value);
  return std::nullopt;
}

}  // namespace

long retry_after_seconds(const HttpHeaders& headers) {
  auto seconds = header_seconds(headers, "retry-after");
  if (!seconds) seconds = header_seconds(headers, "x-ratelimit-reset");
  return std::max(1L, std::min(seconds.value_or(60), 86'400L));
}

std::string rate_limited_text(long seconds) {
  return "Roblox is rate-limiting uploads; try again in " + std::to_string(seconds) + " s";
}

}  // namespace bridge
