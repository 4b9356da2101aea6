#pragma once
// The headers that tell a browser which web origins may read the bridge's answers.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/cors_policy.hpp"

namespace bridge {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Headers added to an ordinary answer to a request that carries `origin`.
HeaderList cors_answer_headers(const CorsPolicy& policy, std::string_view origin);

struct PreflightAnswer {
  bool allowed = false;
  HeaderList headers;
};

// Any method and any request header are allowed for an allowed origin.
PreflightAnswer cors_preflight(const CorsPolicy& policy, std::string_view origin, std::string_view requested_headers);

}  // namespace bridge
