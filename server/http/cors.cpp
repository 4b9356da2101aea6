#include "server/http/cors.hpp"

namespace bridge {

HeaderList cors_answer_headers(const CorsPolicy& policy, std::string_view origin) {
  // Vary always, so a cache never hands one origin's answer to another.
  HeaderList headers{{"Vary", "Origin"}};
  if (policy.allows(origin)) {
    headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    headers.emplace_back("Access-Control-Allow-Credentials", "true");
  }
  return headers;
}

PreflightAnswer cors_preflight(const CorsPolicy& policy, std::string_view origin, std::string_view requested_headers) {
  PreflightAnswer answer;
  answer.headers.emplace_back("Vary", "Origin");
  answer.allowed = policy.allows(origin);
  if (!answer.allowed) return answer;
  answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  answer.headers.emplace_back("Access-Control-Allow-Credentials", "true");
  answer.headers.emplace_back("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
  if (!requested_headers.empty())
    answer.headers.emplace_back("Access-Control-Allow-Headers", std::string(requested_headers));
  answer.headers.emplace_back("Access-Control-Max-Age", "600");
  return answer;
}

}  // namespace bridge
