// The CORS, Host and Origin decisions on arbitrary header values. Input: method, Host,
// Origin, Content-Type and requested headers, one per line.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "server/http/cors.hpp"
#include "server/http/request_guard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bridge::CorsPolicy policy({"https://ondrix.ai", "http://localhost:3700", "http://localhost:3000"},
                                         R"(https://.*\.preview\.ondrix\.ai)");
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> parts(5);
  for (auto& part : parts) std::getline(in, part);
  const auto& [method, host, origin, content_type, requested] =
      std::tie(parts[0], parts[1], parts[2], parts[3], parts[4]);
  const auto refusal = bridge::guard_refusal(method, host, origin, 5330, policy);
  // A state-changing request from an origin that CORS refuses never passes.
  if (!refusal && bridge::is_state_changing(method) && !policy.allows(origin)) __builtin_trap();
  if (!refusal && !bridge::is_own_host(host, 5330)) __builtin_trap();
  const auto preflight = bridge::cors_preflight(policy, origin, requested);
  for (const auto& [name, value] : preflight.headers)
    if (name == "Access-Control-Allow-Origin" && (!preflight.allowed || value != origin)) __builtin_trap();
  for (const auto& [name, value] : bridge::cors_answer_headers(policy, origin))
    if (name == "Access-Control-Allow-Origin" && value == "*") __builtin_trap();
  (void)bridge::is_json_content_type(content_type);
  return 0;
}
