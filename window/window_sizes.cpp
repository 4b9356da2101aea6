#include "window/window_sizes.hpp"

#include <algorithm>

namespace bridge {

WindowSizes window_sizes_for_screen(int screen_width, int screen_height) {
  auto scaled = [](int pixels, double factor, int low, int high) {
    return std::clamp(static_cast<int>(pixels * factor), low, high);
  };
  return {scaled(screen_width, 0.15, 280, 480), scaled(screen_height, 0.18, 280, 400),
          scaled(screen_height, 0.35, 450, 700)};
}

}  // namespace bridge
