#!/usr/bin/env bash
# Screenshots of the window (collapsed and expanded) under Xvfb, written to
# build/test-output/ for review.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup build >/dev/null
xvfb-run -a -s "-screen 0 1920x1080x24" ./build/bench/window_screenshots build/test-output window
