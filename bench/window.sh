#!/usr/bin/env bash
# Expanding the history with 200 records in the real window under Xvfb, against a plain
# Tcl/Tk script that builds the same widgets in the same run. Prints the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup build -DBRIDGE_BUILD_BENCH=ON >/dev/null
xvfb-run -a -s "-screen 0 1920x1080x24" ./build/bench/window_bench
