#!/usr/bin/env bash
# Screenshots of the window (collapsed, expanded, focus ring, each phase of a transfer,
# not set up) under Xvfb at each screen size of the sizes table at 96 dpi, and at
# 192 dpi on the largest; and of the page of a cancelled sign-in at both scales in
# Chromium. Written to build/test-output/ for review.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup build >/dev/null
out=build/test-output
shots() { # screen, dpi, name
  xvfb-run -a -s "-screen 0 ${1}x24 -dpi $2" ./build/bench/window_screenshots "$out" "$3"
}
for size in 1366x768 1920x1080 2560x1440 2880x1800; do
  shots "$size" 96 "window-$size"
done
shots 3840x2160 192 "window-3840x2160-192dpi"
if command -v chromium >/dev/null; then
  page="$PWD/$out/window-1920x1080-signin-cancelled.html"
  for scale in 1 2; do
    chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor="$scale" \
      --window-size=640,480 --screenshot="$PWD/$out/signin-cancelled-x$scale.png" "file://$page" 2>/dev/null
    echo "$out/signin-cancelled-x$scale.png"
  done
fi
