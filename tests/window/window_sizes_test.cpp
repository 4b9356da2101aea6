#include <gtest/gtest.h>

#include "window/window_sizes.hpp"

namespace bridge {
namespace {

TEST(WindowSizes, FollowTheScreenWithinTheirLimits) {
  struct Case {
    int screen_w, screen_h, width, collapsed, expanded;
  } cases[] = {
      {1366, 768, 280, 280, 450},  {1920, 1080, 288, 280, 450}, {2560, 1440, 384, 280, 503},  // 0.35 * 1440 < 504
      {2880, 1800, 432, 324, 630}, {3840, 2160, 480, 388, 700}, {800, 600, 280, 280, 450},
      {7680, 4320, 480, 400, 700},
  };
  for (const auto& c : cases) {
    const WindowSizes s = window_sizes_for_screen(c.screen_w, c.screen_h);
    EXPECT_EQ(s.width, c.width) << c.screen_w << "x" << c.screen_h;
    EXPECT_EQ(s.collapsed_height, c.collapsed) << c.screen_w << "x" << c.screen_h;
    EXPECT_EQ(s.expanded_height, c.expanded) << c.screen_w << "x" << c.screen_h;
  }
}

TEST(WindowSizes, GrowWithTheScreensScalingWithinTheScreen) {
  struct Case {
    int screen_w, screen_h;
    double scale;
    int width, collapsed, expanded;
  } cases[] = {
      {1920, 1080, 1.0, 288, 280, 450},   // 96 dpi: the table as it stands
      {2880, 1800, 2.0, 864, 648, 1260},  // 192 dpi: twice as large, as the text is
      {1366, 768, 1.25, 350, 350, 563},   // 120 dpi: 450 * 1.25 rounds up
      {1366, 768, 2.0, 560, 560, 768},    // the expanded height stops at the screen
      {800, 600, 3.0, 800, 600, 600},
  };
  for (const auto& c : cases) {
    const WindowSizes s =
        scaled_sizes(window_sizes_for_screen(c.screen_w, c.screen_h), c.scale, c.screen_w, c.screen_h);
    EXPECT_EQ(s.width, c.width) << c.screen_w << "x" << c.screen_h << " at " << c.scale;
    EXPECT_EQ(s.collapsed_height, c.collapsed) << c.screen_w << "x" << c.screen_h << " at " << c.scale;
    EXPECT_EQ(s.expanded_height, c.expanded) << c.screen_w << "x" << c.screen_h << " at " << c.scale;
  }
}

}  // namespace
}  // namespace bridge
