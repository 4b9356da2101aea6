#pragma once
// Which web origins may read the bridge's answers, and the headers that say so.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/regex.hpp>

namespace bridge {

struct Settings;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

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

// Headers added to an ordinary answer to a request that carries `origin`.
HeaderList cors_answer_headers(const CorsPolicy& policy, std::string_view origin);

struct PreflightAnswer {
  bool allowed = false;
  HeaderList headers;
};

// Any method and any request header are allowed for an allowed origin.
PreflightAnswer cors_preflight(const CorsPolicy& policy, std::string_view origin, std::string_view requested_headers);

}  // namespace bridge
