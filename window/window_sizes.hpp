#pragma once

namespace bridge {

struct WindowSizes {
  int width;
  int collapsed_height;
  int expanded_height;
};

// Each product is taken in double precision and truncated before it is limited.
WindowSizes window_sizes_for_screen(int screen_width, int screen_height);

// The sizes grown by the screen's scaling (1.0 at 96 dpi), as the fonts grow, and
// kept inside the screen.
WindowSizes scaled_sizes(WindowSizes sizes, double scale, int screen_width, int screen_height);

}  // namespace bridge
