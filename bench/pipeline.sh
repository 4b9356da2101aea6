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
source bench/bare_bridge.sh
cleanup() {
  stop_bare_bridge
  rm -rf "$work"
}
trap cleanup EXIT

start_bare_bridge
python3 bench/pipeline.py 5330 "$bridge_pid" "$seconds"
