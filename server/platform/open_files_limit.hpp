#pragma once
// The soft limit on open descriptors: every open event stream is a connection, so the
// bridge asks for as many as the system lets it have.
#include <cstdint>
#include <optional>

#include "server/platform/platform.hpp"

namespace bridge {

// The soft limit to set for the current `soft` and `hard` limits: the hard limit, on
// macOS no more than `open_max` (OPEN_MAX). Nothing when that would not raise it.
std::optional<std::uint64_t> raised_open_files_limit(Platform platform, std::uint64_t soft, std::uint64_t hard,
                                                     std::uint64_t open_max);

// Raises the process's own limit that way (nothing on Windows, which has none).
void raise_open_files_limit();

}  // namespace bridge
