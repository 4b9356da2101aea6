#pragma once
#include <chrono>
#include <string_view>

namespace bridge {

// Who holds 127.0.0.1:port.
enum class PortHolder {
  nobody,         // nothing accepted a connection (refused, no answer in time, any socket error)
  bridge,         // a bridge: its GET /status names the service
  other_program,  // something accepted but did not answer as a bridge
};

// Connects within `limit`, then asks GET /status and waits for the answer within
// `limit` again.
PortHolder probe_port(unsigned short port, std::chrono::milliseconds limit = std::chrono::milliseconds(500));

// Asks the bridge on the port to bring its window forward (POST /focus); true when
// it answered 200.
bool ask_bridge_to_focus(unsigned short port, std::chrono::milliseconds limit = std::chrono::milliseconds(500));

// True when `answer` (raw HTTP answer bytes) is a bridge's GET /status answer.
bool is_bridge_status_answer(std::string_view answer);

}  // namespace bridge
