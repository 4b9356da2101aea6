#!/usr/bin/env bash
# The bridge at rest: its window shown, signed in against the fake Roblox, one GET
# /events stream open, beside a plain `wish` showing a window, both under Xvfb in the
# same run. Over the same seconds it prints each one's wake-ups a second (the context
# switches of all its threads, from /proc/PID/task/*/status), CPU milliseconds a second
# (from /proc/PID/task/*/schedstat), each thread's share, and resident memory (RSS and
# PSS at the end).
# Usage: bench/idle.sh [seconds]   (default 30)
# BRIDGE_BINARY=path measures that binary instead of build/'s.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
./scripts/setup --test build >/dev/null  # the fake Roblox is built with the tests

work=$(mktemp -d)
fake_port=18443
cleanup() {
  [ -n "${stream_pid:-}" ] && kill "$stream_pid" 2>/dev/null || true
  [ -n "${wish_pid:-}" ] && kill "$wish_pid" 2>/dev/null || true
  [ -n "${wish_wrapper:-}" ] && wait "$wish_wrapper" 2>/dev/null || true
  [ -n "${bridge_pid:-}" ] && stop_bridge
  [ -n "${fake_pid:-}" ] && kill "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/models" "$work/home"

source bench/bridge_session.sh
start_fake --static-token bench-token
start_bridge
pid=$(bridge_binary_pid)
curl -sN http://127.0.0.1:5330/events > /dev/null &
stream_pid=$!

cat > "$work/window.tcl" <<'TCL'
wm title . "At rest"
wm geometry . 400x320+50+50
label .text -text Idle
pack .text
TCL
xvfb-run -a wish "$work/window.tcl" > /dev/null 2>&1 &
wish_wrapper=$!
wish_pid=""
for _ in $(seq 100); do
  wish_pid=$(pgrep -n -f "^wish $work/window.tcl" || true)
  [ -n "$wish_pid" ] && break
  sleep 0.1
done
[ -n "$wish_pid" ] || { echo "wish did not start"; exit 1; }
sleep 3  # start-up work (the first account look, the history count) is over

# One line per thread: "tid name voluntary-switches other-switches cpu_ns". A thread
# that blocks and is woken again makes one voluntary switch; the others are preemptions.
threads() {
  local task
  for task in /proc/"$1"/task/*; do
    awk -v tid="${task##*/}" -v main="$1" -v cpu="$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null || echo 0)" '
      /^Name:/ { name = (tid == main ? "main" : $2) }
      /^voluntary_ctxt_switches:/ { v = $2 }
      /^nonvoluntary_ctxt_switches:/ { o = $2 }
      END { print tid, name, v, o, cpu }' "$task/status" 2>/dev/null || true
  done
}
memory_mb() {  # rss pss
  awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } END { printf "%.1f %.1f", r / 1024, p / 1024 }' "/proc/$1/smaps_rollup"
}

threads "$pid" > "$work/bridge.0"
threads "$wish_pid" > "$work/wish.0"
sleep "$seconds"
threads "$pid" > "$work/bridge.1"
threads "$wish_pid" > "$work/wish.1"

# Per thread and in all: a thread started meanwhile counts from zero.
report() {  # label before after rss pss
  awk -v label="$1" -v s="$seconds" -v rss="$4" -v pss="$5" '
    NR == FNR { v[$1] = $3; o[$1] = $4; cpu[$1] = $5; next }
    { w = ($3 - v[$1]) / s; p = ($4 - o[$1]) / s; c = ($5 - cpu[$1]) / 1e6 / s; tw += w; tp += p; tc += c
      line[++n] = sprintf("    %-7s %-16s %6.2f wake-ups/s %7.3f ms CPU/s  (%.2f preemptions/s)", $1, $2, w, c, p) }
    END {
      printf "%-20s %6.2f wake-ups/s %7.3f ms CPU/s  (%.2f preemptions/s)  RSS %5.1f MB  PSS %5.1f MB\n",
        label, tw, tc, tp, rss, pss
      for (i = 1; i <= n; i++) print line[i]
      print tw, tc > "/dev/stderr"
    }' "$2" "$3"
}
echo "at rest for $seconds s: window shown, signed in, one event stream"
bridge=$(report bridge "$work/bridge.0" "$work/bridge.1" $(memory_mb "$pid") 2>&1 >"$work/bridge.txt")
wish=$(report "wish with a window" "$work/wish.0" "$work/wish.1" $(memory_mb "$wish_pid") 2>&1 >"$work/wish.txt")
cat "$work/bridge.txt" "$work/wish.txt"
read -r bw bc <<< "$bridge"
read -r ww wc <<< "$wish"
awk -v bw="$bw" -v bc="$bc" -v ww="$ww" -v wc="$wc" 'BEGIN {
  printf "bridge over wish: %+.2f wake-ups/s, %+.3f ms CPU/s (goal: bridge <= 4 wake-ups/s and <= 1 ms CPU/s)\n",
    bw - ww, bc - wc }'
