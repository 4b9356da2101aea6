#!/usr/bin/env bash
# Another process holds the history's lock file (as a second copy stopped in the middle
# of a save would) while the real bridge serves: measures GET /status with curl in a
# loop and times imports, with the lock held and, in the same run, without it. Prints
# the largest /status latency of each, an import's time with the lock over its time
# without, and whether every acknowledged record is in the file once the lock is free.
# First, the save latency: how long after an import's answer its record is in the file,
# with one copy saving and with a second process saving to the same file (taking the
# lock file for a short write, again and again), and the import's answer time in each.
# Usage: bench/history_lock.sh [hold-seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
hold="${1:-60}"
./scripts/setup --test build >/dev/null  # the fake Roblox is built with the tests

work=$(mktemp -d)
fake_port=18444
cleanup() {
  [ -n "${holder_pid:-}" ] && kill "$holder_pid" 2>/dev/null || true
  [ -n "${bridge_pid:-}" ] && stop_bridge
  [ -n "${fake_pid:-}" ] && kill "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/models" "$work/home/.ondrix/roblox-bridge"
head -c $((1024 * 1024)) /dev/urandom > "$work/models/model.glb"
history_file="$work/home/.ondrix/roblox-bridge/upload-history.json"
lock_file="$history_file.lock"

source bench/bridge_session.sh
start_fake --static-token bench-token

ids="$work/ids"
: > "$ids"
import_once() {  # prints the seconds the answer took; records the operation id
  local answer
  answer=$(curl -s -w '\n%{time_total}' -X POST http://127.0.0.1:5330/import -H 'Content-Type: application/json' \
    -d "{\"modelUrl\": \"$fake/models/model.glb\", \"displayName\": \"Bench\"}")
  echo "$answer" | head -n 1 | grep -q '"status":"processing"' || { echo "import failed: $answer" >&2; exit 1; }
  echo "$answer" | head -n 1 | sed 's/.*"operationId":"\([^"]*\)".*/\1/' >> "$ids"
  echo "$answer" | tail -n 1
}
status_max() {  # seconds -> the largest /status time in ms over that long, and the count
  local until=$(( $(date +%s) + $1 )) max=0 n=0 t
  while [ "$(date +%s)" -lt "$until" ]; do
    t=$(curl -s -o /dev/null -w '%{time_total}' http://127.0.0.1:5330/status)
    max=$(awk -v a="$max" -v b="$t" 'BEGIN {print (b * 1000 > a) ? b * 1000 : a}')
    n=$((n + 1))
    sleep 0.05
  done
  echo "$max $n"
}

start_bridge

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# Imports N models; prints the answer times and the answer-to-file lags, in ms, one
# "answer lag" pair a line.
save_latency() {
  local n=$1 i answer id start answered
  for i in $(seq "$n"); do
    start=$(now_ms)
    answer=$(curl -s -X POST http://127.0.0.1:5330/import -H 'Content-Type: application/json' \
      -d "{\"modelUrl\": \"$fake/models/model.glb\", \"displayName\": \"Latency\"}")
    answered=$(now_ms)
    id=$(echo "$answer" | sed 's/.*"operationId":"\([^"]*\)".*/\1/')
    # 0 when the file holds the record at the first look after the answer.
    if grep -q "\"id\": \"$id\"" "$history_file" 2>/dev/null; then
      echo "$((answered - start)) 0"
    else
      until grep -q "\"id\": \"$id\"" "$history_file" 2>/dev/null; do sleep 0.001; done
      echo "$((answered - start)) $(( $(now_ms) - answered ))"
    fi
  done
}
summary() {  # "answer lag" lines -> "answer p50 p90, lag p50 max"
  sort -n -k1 "$1" | awk '{a[NR]=$1} END {printf "%d %d", a[int(NR*0.5)+1], a[int(NR*0.9)+1]}'
  printf ' '
  sort -n -k2 "$1" | awk '{l[NR]=$2} END {printf "%d %d\n", l[int(NR*0.5)+1], l[NR]}'
}
save_latency 20 > "$work/one.txt"
# A second copy saving to the same file all the while: the lock for 5 ms, every 10 ms.
( while :; do flock "$lock_file" sleep 0.005; sleep 0.005; done ) &
holder_pid=$!
save_latency 20 > "$work/two.txt"
kill "$holder_pid" 2>/dev/null || true
wait "$holder_pid" 2>/dev/null || true
holder_pid=""
read -r one_a50 one_a90 one_l50 one_lmax <<<"$(summary "$work/one.txt")"
read -r two_a50 two_a90 two_l50 two_lmax <<<"$(summary "$work/two.txt")"
at_once() { awk '$2 == 0' "$1" | wc -l; }
echo "save latency, answer to file: one copy p50 $one_l50 ms max $one_lmax ms, $(at_once "$work/one.txt")/20 in the file at the answer; two copies p50 $two_l50 ms max $two_lmax ms, $(at_once "$work/two.txt")/20 at the answer (goal 0 ms, 20/20)"
awk -v a="$one_a50" -v b="$one_a90" -v c="$two_a50" -v d="$two_a90" 'BEGIN {
  printf "import answer with a second copy saving: p50 %d ms p90 %d ms, alone p50 %d ms p90 %d ms (ratio p50 %.2f)\n",
    c, d, a, b, c / (a > 0 ? a : 1)
}'

# Reference: the same loop and imports, nobody holding the lock.
free_import=$(import_once)
read -r free_max free_n <<<"$(status_max 10)"
free_import2=$(import_once)

# Held: the loop runs for the hold (less the margin), with an import at its start and
# one in its middle; each import's save waits its bounded time and fails meanwhile.
flock "$lock_file" sleep "$hold" &
holder_pid=$!
sleep 0.5
held_import=$(import_once)
read -r held_max held_n <<<"$(status_max $(( hold / 2 - 1 )))"
held_import2=$(import_once)
read -r held_max2 held_n2 <<<"$(status_max $(( hold / 2 - 2 )))"
wait "$holder_pid" 2>/dev/null || true
holder_pid=""

# Freed: the saver retries on its own within its retry time.
sleep 7
acknowledged=$(wc -l < "$ids")
saved=0
while read -r id; do grep -q "\"id\": \"$id\"" "$history_file" && saved=$((saved + 1)); done < "$ids"
not_saved_lines=$(grep -c "could not be saved" "$work/bridge.log" || true)
stop_bridge

awk -v fm="$free_max" -v fn="$free_n" -v hm="$held_max" -v hm2="$held_max2" -v hn=$((held_n + held_n2)) \
    -v fi="$free_import" -v fi2="$free_import2" -v hi="$held_import" -v hi2="$held_import2" -v hold="$hold" 'BEGIN {
  if (hm2 > hm) hm = hm2;
  free_i = (fi + fi2) / 2; held_i = (hi + hi2) / 2;
  printf "lock held %d s by another process\n", hold
  printf "/status max latency: held %.1f ms over %d requests, free %.1f ms over %d requests (ratio %.2f; goal held < 50 ms)\n",
    hm, hn, fm, fn, hm / (fm > 0 ? fm : 1)
  printf "import answer: held %.3f s, free %.3f s (ratio %.2f)\n", held_i, free_i, held_i / (free_i > 0 ? free_i : 1)
}'
echo "records in the file after the lock was freed: $saved of $acknowledged acknowledged; \"could not be saved\" lines: $not_saved_lines"
[ "$saved" -eq "$acknowledged" ]
