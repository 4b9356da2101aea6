#!/usr/bin/env bash
# The window's memory over a session with the history open, under Xvfb.
# Usage: bench/window_soak.sh [minutes] [upload-ms] [delete-ms]   (default: 60 2000 10000)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup build -DBRIDGE_BUILD_BENCH=ON >/dev/null
xvfb-run -a -s "-screen 0 1920x1080x24" ./build/bench/window_soak "$@"
