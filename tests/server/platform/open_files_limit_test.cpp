#include "server/platform/open_files_limit.hpp"

#include <gtest/gtest.h>

namespace bridge {
namespace {

TEST(OpenFilesLimit, HardLimitButNeverAboveOpenMaxOnMacos) {
  constexpr std::uint64_t infinity = (std::uint64_t{1} << 63) - 1;  // Apple's RLIM_INFINITY
  constexpr std::uint64_t open_max = 10240;                         // Apple's OPEN_MAX
  struct Case {
    Platform platform;
    std::uint64_t soft, hard;
    std::optional<std::uint64_t> raised;
  } cases[] = {
      {Platform::xdg, 1024, 524288, 524288},
      {Platform::xdg, 1024, 1024, std::nullopt},
      {Platform::xdg, 1024, 20000, 20000},  // OPEN_MAX is Apple's rule alone
      {Platform::macos, 256, infinity, open_max},
      {Platform::macos, 256, 5000, 5000},
      {Platform::macos, 256, open_max, open_max},
      {Platform::macos, open_max, infinity, std::nullopt},
      {Platform::macos, 12000, infinity, std::nullopt},  // never lowered
  };
  for (const auto& c : cases)
    EXPECT_EQ(raised_open_files_limit(c.platform, c.soft, c.hard, open_max), c.raised) << c.soft << " " << c.hard;
}

}  // namespace
}  // namespace bridge
