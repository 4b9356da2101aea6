#pragma once
// Roblox's 429: how long it asks the client to wait.
#include <string>

#include "server/outbound/http_client.hpp"

namespace bridge {

// Seconds from `retry-after` (delta-seconds), else `x-ratelimit-reset`, else a minute,
// Roblox's documented limit window; at least 1.
long retry_after_seconds(const HttpHeaders& headers);

// "Roblox is rate-limiting uploads; try again in N s"
std::string rate_limited_text(long seconds);

}  // namespace bridge
