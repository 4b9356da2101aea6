#!/usr/bin/env bash
# Screenshots of the window (collapsed, expanded, during a transfer) under Xvfb at each
# screen size of the sizes table, written to build/test-output/ for review.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup build >/dev/null
for size in 1366x768 1920x1080 2560x1440 2880x1800; do
  xvfb-run -a -s "-screen 0 ${size}x24 -dpi 96" ./build/bench/window_screenshots build/test-output "window-$size"
done
