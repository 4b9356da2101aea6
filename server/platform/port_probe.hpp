#pragma once
#include <chrono>

namespace bridge {

// True when something accepts a TCP connection on 127.0.0.1:port within `limit`.
// Any failure (refused, no answer in time, any socket error) counts as a free port.
bool port_answers(unsigned short port, std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace bridge
