#pragma once
// Asking whatever holds 127.0.0.1:port, before this copy of the program listens there.
#include <chrono>
#include <optional>
#include <string>

namespace bridge {

// Connects within `limit`, asks GET /status and reads the answer until the peer closes,
// within `limit` again: the raw answer bytes (at most 16 KiB, maybe none), or nothing
// when nothing accepted the connection (refused, no answer in time, any socket error).
std::optional<std::string> ask_status(unsigned short port,
                                      std::chrono::milliseconds limit = std::chrono::milliseconds(500));

// Asks the bridge on the port to bring its window forward (POST /focus); true when
// it answered 200.
bool ask_bridge_to_focus(unsigned short port, std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace bridge
