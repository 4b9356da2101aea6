// The CORS, Host, Origin and Sec-Fetch-Site decisions on arbitrary header values. Input:
// method, Host, Origin, Content-Type, requested headers and Sec-Fetch-Site, one per
// line; an empty Origin or Sec-Fetch-Site line stands for a request without it.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/http/cors.hpp"
#include "server/http/request_guard.hpp"
#include "server/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bridge::CorsPolicy policy({"https://ondrix.ai", "http://localhost:3700", "http://localhost:3000"},
                                         R"(https://.*\.preview\.ondrix\.ai)");
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> parts(6);
  for (auto& part : parts) std::getline(in, part);
  const auto& [method, host, origin, content_type, requested, fetch_site] =
      std::tie(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
  const auto present = [](const std::string& value) {
    return value.empty() ? std::nullopt : std::optional<std::string_view>(value);
  };
  const auto refusal = bridge::guard_refusal(method, host, present(origin), 5330, policy, present(fetch_site));
  // A state-changing request from an origin that CORS refuses never passes, nor one
  // without Origin that the browser marks as sent from another site.
  const bool changes = bridge::is_state_changing(method);
  if (!refusal && changes && !origin.empty() && !policy.allows(origin)) __builtin_trap();
  const std::string site = bridge::ascii_lower(bridge::trim(fetch_site));
  if (!refusal && changes && origin.empty() && !fetch_site.empty() && site != "none" && site != "same-origin")
    __builtin_trap();
  if (!refusal && !bridge::is_own_host(host, 5330)) __builtin_trap();
  const auto preflight = bridge::cors_preflight(policy, origin, requested);
  for (const auto& [name, value] : preflight.headers)
    if (name == "Access-Control-Allow-Origin" && (!preflight.allowed || value != origin)) __builtin_trap();
  for (const auto& [name, value] : bridge::cors_answer_headers(policy, origin))
    if (name == "Access-Control-Allow-Origin" && value == "*") __builtin_trap();
  (void)bridge::is_json_content_type(content_type);
  return 0;
}
