#include "server/port_holder.hpp"

#include <nlohmann/json.hpp>

#include "server/json_nesting.hpp"
#include "server/platform/port_probe.hpp"

namespace bridge {

bool is_bridge_status_answer(std::string_view answer) {
  const auto body_start = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.1 200", 0) != 0 || body_start == std::string_view::npos) return false;
  const auto body = parse_json_bounded<nlohmann::json>(answer.substr(body_start + 4));
  if (!body.is_object()) return false;
  const auto service = body.find("service");
  return service != body.end() && *service == "ondrix-roblox-bridge";
}

PortHolder probe_port(unsigned short port, std::chrono::milliseconds limit) {
  const auto answer = ask_status(port, limit);
  if (!answer) return PortHolder::nobody;
  return is_bridge_status_answer(*answer) ? PortHolder::bridge : PortHolder::other_program;
}

}  // namespace bridge
