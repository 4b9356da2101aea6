#include "server/platform/open_files_limit.hpp"

#include <algorithm>

#if !defined(_WIN32)
#include <climits>

#include <sys/resource.h>
#endif

namespace bridge {

std::optional<std::uint64_t> raised_open_files_limit(Platform platform, std::uint64_t soft, std::uint64_t hard,
                                                     std::uint64_t open_max) {
  std::uint64_t wanted = hard;
  // Apple's setrlimit(2) refuses a descriptor limit above OPEN_MAX (the hard limit is
  // often RLIM_INFINITY there) and asks for min(OPEN_MAX, rlim_max); Linux takes the
  // hard limit as it is.
  if (platform == Platform::macos) wanted = std::min(hard, open_max);
  if (wanted <= soft) return std::nullopt;
  return wanted;
}

void raise_open_files_limit() {
#if !defined(_WIN32)
#if defined(OPEN_MAX)
  constexpr std::uint64_t open_max = OPEN_MAX;
#else
  constexpr std::uint64_t open_max = UINT64_MAX;  // only Apple's rule uses it
#endif
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (const auto raised = raised_open_files_limit(this_platform, limit.rlim_cur, limit.rlim_max, open_max)) {
    limit.rlim_cur = static_cast<rlim_t>(*raised);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
}

}  // namespace bridge
