#pragma once
// Who holds the service's port before this copy of the program listens there.
#include <chrono>
#include <string_view>

namespace bridge {

enum class PortHolder {
  nobody,         // nothing accepted a connection (refused, no answer in time, any socket error)
  bridge,         // a bridge: its GET /status names the service
  other_program,  // something accepted but did not answer as a bridge
};

// Who holds 127.0.0.1:port: connects within `limit`, then asks GET /status and waits for
// the answer within `limit` again.
PortHolder probe_port(unsigned short port, std::chrono::milliseconds limit = std::chrono::milliseconds(500));

// True when `answer` (raw HTTP answer bytes) is a bridge's GET /status answer.
bool is_bridge_status_answer(std::string_view answer);

}  // namespace bridge
