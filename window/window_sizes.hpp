#pragma once

namespace bridge {

struct WindowSizes {
  int width;
  int collapsed_height;
  int expanded_height;
};

// Each product is taken in double precision and truncated before it is limited.
WindowSizes window_sizes_for_screen(int screen_width, int screen_height);

}  // namespace bridge
