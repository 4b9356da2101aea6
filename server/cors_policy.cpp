#include "server/cors_policy.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "server/settings.hpp"

namespace bridge {

CorsPolicy::CorsPolicy(std::vector<std::string> exact_origins, const std::string& preview_pattern)
    : exact_origins_(std::move(exact_origins)) {
  if (preview_pattern.empty()) return;
  try {
    preview_.emplace(preview_pattern, boost::regex::ECMAScript);
  } catch (const boost::regex_error&) {
    // A broken pattern admits nothing rather than everything.
    preview_.reset();
  }
}

CorsPolicy CorsPolicy::from_settings(const Settings& settings) {
  return CorsPolicy(settings.allowed_origins, settings.preview_origin_pattern);
}

bool CorsPolicy::allows(std::string_view origin) const {
  // Longer than any real origin, or holding what no origin holds: refused unmatched.
  if (origin.size() > MAX_ORIGIN_LENGTH) return false;
  if (std::any_of(origin.begin(), origin.end(), [](unsigned char c) { return c <= 0x20 || c >= 0x7F; })) return false;
  if (std::find(exact_origins_.begin(), exact_origins_.end(), origin) != exact_origins_.end()) return true;
  if (!preview_) return false;
  try {
    // Boost's matcher keeps its backtracking state on the heap, never on the stack.
    return boost::regex_match(origin.begin(), origin.end(), *preview_, boost::regex_constants::match_not_dot_newline);
  } catch (const std::runtime_error&) {
    return false;  // the pattern's matching grew beyond Boost's complexity bound
  }
}

}  // namespace bridge
