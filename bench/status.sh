#!/usr/bin/env bash
# GET /status of the real bridge against nginx answering the same bytes from memory
# (`return 200`, one worker), both under wrk on loopback in the same run, in alternating
# rounds. Prints requests/s and p99 of each and their ratio, once over kept-alive
# connections and once with a new connection per request (which weighs what the bridge
# does per connection, such as finding out whose the caller's socket is), and, when
# strace is there, the system calls each answer costs.
# Usage: bench/status.sh [seconds] [connections]
# BRIDGE_BINARY=path measures that binary instead of building and measuring build/.
# Run as root it moves into a network namespace of its own, so a bridge already
# listening on 5330 is neither measured nor disturbed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ] && [ -z "${BENCH_PRIVATE_NET:-}" ] && command -v unshare >/dev/null; then
  exec env BENCH_PRIVATE_NET=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
seconds="${1:-10}"
connections="${2:-50}"

for p in wrk nginx-light strace; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$p" >/dev/null || true
done
command -v wrk >/dev/null && command -v nginx >/dev/null || { echo "wrk and nginx are needed"; exit 1; }
binary="${BRIDGE_BINARY:-./build/ondrix-roblox-bridge}"
[ -n "${BRIDGE_BINARY:-}" ] || ./scripts/setup build >/dev/null

work=$(mktemp -d)
source bench/bare_bridge.sh
# nginx is ended by its pid file.
cleanup() {
  stop_bare_bridge
  if [ -f "$work/nginx.pid" ]; then
    nginx_pid=$(cat "$work/nginx.pid")
    kill "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

version=$(sed -n 's/.*BRIDGE_VERSION = "\(.*\)";/\1/p' build/generated/bridge_version.hpp)
body='{"status":"ok","service":"ondrix-roblox-bridge","version":"'"$version"'","connected":false,"user_info":null}'
# The body from memory, as the bridge answers it: no file is opened per request.
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen 127.0.0.1:18330;
    location = /status { default_type application/json; return 200 '$body'; }
  }
}
CONF
nginx -c "$work/nginx.conf"

start_bare_bridge
[ "$(curl -s http://127.0.0.1:5330/status)" = "$body" ] || { echo "bridge did not answer /status"; exit 1; }
[ "$(curl -s http://127.0.0.1:18330/status)" = "$body" ] || { echo "nginx did not answer /status"; exit 1; }
nginx_worker=$(pgrep -P "$(cat "$work/nginx.pid")" | head -n1)

measure() {  # url seconds [wrk options] -> "rps p99_ms"
  local url=$1 span=$2
  shift 2
  wrk -t2 -c"$connections" -d"${span}s" --latency "$@" "$url" > "$work/wrk.txt"
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  p99=$(awk '$1=="99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v=v*1000}; print v}' "$work/wrk.txt")
  echo "$rps $p99"
}
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Short rounds that alternate between the two, so that other load on the machine
# weighs on both alike; the medians of the rounds are reported.
rounds=5
round_seconds=$(( (seconds + rounds - 1) / rounds ))
compare() {  # title goal-text [wrk options]
  local title=$1 goal=$2
  shift 2
  : > "$work/rounds.txt"
  for _ in $(seq "$rounds"); do
    read -r bridge_rps bridge_p99 <<<"$(measure http://127.0.0.1:5330/status "$round_seconds" "$@")"
    read -r nginx_rps nginx_p99 <<<"$(measure http://127.0.0.1:18330/status "$round_seconds" "$@")"
    echo "$bridge_rps $bridge_p99 $nginx_rps $nginx_p99" >> "$work/rounds.txt"
  done
  echo "GET /status, $title, ${connections} connections, ${rounds} alternating rounds of ${round_seconds}s each (medians)"
  printf '  bridge: %10.0f req/s  p99 %6.2f ms\n' "$(awk '{print $1}' "$work/rounds.txt" | median)" \
    "$(awk '{print $2}' "$work/rounds.txt" | median)"
  printf '  nginx:  %10.0f req/s  p99 %6.2f ms\n' "$(awk '{print $3}' "$work/rounds.txt" | median)" \
    "$(awk '{print $4}' "$work/rounds.txt" | median)"
  printf '  ratio bridge/nginx: %.2f (%s), per round: %s\n' \
    "$(awk '{print $1 / $3}' "$work/rounds.txt" | median)" "$goal" \
    "$(awk '{printf "%.2f ", $1 / $3}' "$work/rounds.txt")"
}
compare "kept-alive connections" "goal >= 0.85"
# What each connection costs beyond a request (accepting it, asking whose it is): the
# ratio should stay where it was before a per-connection step was added.
compare "a new connection per request" "per-connection work" -H "Connection: close"

# System calls per answer: strace counts every call of the process while wrk sends
# kept-alive requests for a fixed time; each count is divided by the answers wrk saw.
syscalls_per_request() {  # url pid out -> "calls-per-request" and, in out, calls per request by name
  local url=$1 pid=$2 out=$3
  strace -c -f -q -p "$pid" -o "$work/strace.txt" &
  local tracer=$!
  sleep 1
  wrk -t1 -c10 -d3s "$url" > "$work/wrk.txt"
  kill -INT "$tracer"
  wait "$tracer" 2>/dev/null || true
  local requests
  requests=$(awk '/requests in/ {print $1}' "$work/wrk.txt")
  # Per call: % time, seconds, usecs/call, calls, [errors,] name.
  awk -v r="$requests" '$1 ~ /^[0-9.]+$/ && $NF != "total" {printf "%s %.2f\n", $NF, $4 / r}' "$work/strace.txt" |
    sort -k2 -g -r > "$out"
  awk '{s += $2} END {printf "%.2f", s}' "$out"
}
if command -v strace >/dev/null && strace -c -o /dev/null true 2>/dev/null; then
  bridge_calls=$(syscalls_per_request http://127.0.0.1:5330/status "$bridge_pid" "$work/bridge-calls.txt")
  nginx_calls=$(syscalls_per_request http://127.0.0.1:18330/status "$nginx_worker" "$work/nginx-calls.txt")
  echo "system calls per kept-alive answer (strace -c -f, wrk 1 thread, 10 connections, 3 s): bridge $bridge_calls, nginx $nginx_calls"
  echo "  bridge: $(awk '$2 >= 0.01 {printf "%s %s  ", $1, $2}' "$work/bridge-calls.txt")"
  echo "  nginx:  $(awk '$2 >= 0.01 {printf "%s %s  ", $1, $2}' "$work/nginx-calls.txt")"
fi
# The per-connection check on its own (built with the tests: ./scripts/setup --test build).
[ -x build/bench/peer_user_bench ] && build/bench/peer_user_bench
exit 0
