/*
 * Derives the window's width and its two heights from the screen, then enlarges them for display
 * scaling.
 */
#include "window/window_sizes.hpp"

#include <algorithm>

namespace bridge {

WindowSizes window_sizes_for_screen(int screen_width, int screen_height) {
  auto scaled = [](int pixels, double factor, int low, int high) {
    // A 1366 px wide screen gives 204.9, cut to 204 and raised to 280.
    return std::clamp(static_cast<int>(pixels * factor), low, high);
  };
  return {scaled(screen_width, 0.15, 280, 480), scaled(screen_height, 0.18, 280, 400),
          scaled(screen_height, 0.35, 450, 700)};
}

WindowSizes scaled_sizes(WindowSizes sizes, double scale, int screen_width, int screen_height) {
  // Adding 0.5 rounds to the nearest pixel: 281 at 1.5 gives 422.
  auto grown = [scale](int pixels, int screen) { return std::min(static_cast<int>(pixels * scale + 0.5), screen); };
  return {grown(sizes.width, screen_width), grown(sizes.collapsed_height, screen_height),
          grown(sizes.expanded_height, screen_height)};
}

}  // namespace bridge
