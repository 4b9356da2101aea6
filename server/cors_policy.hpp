#pragma once
// Which web origins may read the bridge's answers, as the settings name them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/regex.hpp>

namespace bridge {

struct Settings;

class CorsPolicy {
 public:
  CorsPolicy(std::vector<std::string> exact_origins, const std::string& preview_pattern);
  static CorsPolicy from_settings(const Settings& settings);

  static constexpr std::size_t MAX_ORIGIN_LENGTH = 1024;

  // Exact origins, or the preview pattern (ECMAScript syntax) matched as a whole.
  bool allows(std::string_view origin) const;

 private:
  std::vector<std::string> exact_origins_;
  std::optional<boost::regex> preview_;
};

}  // namespace bridge
