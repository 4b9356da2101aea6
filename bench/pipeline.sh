#!/usr/bin/env bash
# One connection pipelining GET /status for a minute against the real bridge: its
# resident memory (goal: within +16 MB) and another caller's /status answer times
# against the same before the pipelining began.
# Usage: bench/pipeline.sh [seconds]
# BRIDGE_BINARY=path measures that binary instead of building and measuring build/.
# Run as root it moves into a network namespace of its own, so a bridge already
# listening on 5330 is neither measured nor disturbed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ] && [ -z "${BENCH_PRIVATE_NET:-}" ] && command -v unshare >/dev/null; then
  exec env BENCH_PRIVATE_NET=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
seconds="${1:-60}"
binary="${BRIDGE_BINARY:-./build/ondrix-roblox-bridge}"
[ -n "${BRIDGE_BINARY:-}" ] || ./scripts/setup build >/dev/null

work=$(mktemp -d)
# The bridge runs in a process group of its own (xvfb-run, Xvfb and the bridge), which
# is ended whole.
cleanup() {
  if [ -n "${group:-}" ]; then
    kill -- -"$group" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 -- -"$group" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- -"$group" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

HOME="$work" setsid xvfb-run -a "$binary" >/dev/null 2>&1 &
group=$!
for _ in $(seq 100); do curl -sf http://127.0.0.1:5330/status >/dev/null && break; sleep 0.1; done
pid=$(pgrep -g "$group" -f "^$binary" | head -n1)
python3 bench/pipeline.py 5330 "$pid" "$seconds"
