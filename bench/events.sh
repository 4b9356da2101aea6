#!/usr/bin/env bash
# GET /status under wrk with and without 2,000 open GET /events streams, in the same
# run, and the bridge's resident memory per open stream.
# Usage: bench/events.sh [streams] [seconds]
# BRIDGE_BINARY=path measures that binary instead of building and measuring build/.
set -euo pipefail
cd "$(dirname "$0")/.."
streams="${1:-2000}"
seconds="${2:-10}"
dpkg-query -W -f='${Status}' wrk 2>/dev/null | grep -q "install ok installed" ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends wrk >/dev/null
binary="${BRIDGE_BINARY:-./build/ondrix-roblox-bridge}"
[ -n "${BRIDGE_BINARY:-}" ] || ./scripts/setup build >/dev/null
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
source bench/bare_bridge.sh
# The stream holder is ended by its pid.
cleanup() {
  [ -n "${holder:-}" ] && kill "$holder" 2>/dev/null || true
  stop_bare_bridge
  rm -rf "$work"
}
trap cleanup EXIT

start_bare_bridge
rss() { awk '/VmRSS/ {print $2}' "/proc/$bridge_pid/status"; }

measure() {  # -> "rps p99_ms"
  wrk -t2 -c50 -d"${seconds}s" --latency http://127.0.0.1:5330/status > "$work/wrk.txt"
  awk '/Requests\/sec/ {rps=$2}
       $1=="99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v=v*1000}; p=v}
       END {print rps, p}' "$work/wrk.txt"
}

read -r base_rps base_p99 <<<"$(measure)"
rss_before=$(rss)
python3 bench/hold_streams.py 5330 "$streams" 600 > "$work/holder.txt" &
holder=$!
for _ in $(seq 600); do grep -q ready "$work/holder.txt" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/holder.txt" || { echo "streams did not open"; exit 1; }
rss_with=$(rss)
read -r rps p99 <<<"$(measure)"

echo "GET /status, 50 connections, ${seconds}s; ${streams} open event streams in the second run"
printf 'without streams: %10.0f req/s  p99 %6.2f ms\n' "$base_rps" "$base_p99"
printf 'with streams:    %10.0f req/s  p99 %6.2f ms\n' "$rps" "$p99"
awk -v a="$rps" -v b="$base_rps" -v p="$p99" -v q="$base_p99" -v r1="$rss_before" -v r2="$rss_with" -v n="$streams" 'BEGIN {
  printf "throughput ratio %.2f (goal >= 0.9), p99 ratio %.2f (goal <= 1.5)\n", a / b, p / q;
  printf "resident memory per stream: %.1f KB (goal <= 16 KB)\n", (r2 - r1) / n }'
