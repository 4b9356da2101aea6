#!/usr/bin/env bash
# GET /status of the real bridge against nginx serving the same bytes, both under wrk
# on loopback in the same run. Prints requests/s and p99 of each and their ratio.
# Usage: bench/status.sh [seconds] [connections]
# BRIDGE_BINARY=path measures that binary instead of building and measuring build/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
connections="${2:-50}"

for p in wrk nginx-light; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$p" >/dev/null
done
binary="${BRIDGE_BINARY:-./build/ondrix-roblox-bridge}"
[ -n "${BRIDGE_BINARY:-}" ] || ./scripts/setup build >/dev/null

work=$(mktemp -d)
# The bridge runs in a process group of its own (xvfb-run, Xvfb and the bridge), which
# is ended whole; nginx by its pid file.
cleanup() {
  if [ -n "${bridge_pid:-}" ]; then
    kill -- -"$bridge_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 -- -"$bridge_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- -"$bridge_pid" 2>/dev/null || true
  fi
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
printf '%s' "$body" > "$work/status"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen 127.0.0.1:18330;
    location = /status { default_type application/json; alias $work/status; }
  }
}
CONF
nginx -c "$work/nginx.conf"

HOME="$work" setsid xvfb-run -a "$binary" >/dev/null 2>&1 &
bridge_pid=$!
for _ in $(seq 100); do curl -sf http://127.0.0.1:5330/status >/dev/null && break; sleep 0.1; done
[ "$(curl -s http://127.0.0.1:5330/status)" = "$body" ] || { echo "bridge did not answer /status"; exit 1; }

measure() {  # url seconds -> "rps p99_ms"
  wrk -t2 -c"$connections" -d"${2}s" --latency "$1" > "$work/wrk.txt"
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  p99=$(awk '$1=="99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v=v*1000}; print v}' "$work/wrk.txt")
  echo "$rps $p99"
}

# Short rounds that alternate between the two, so that other load on the machine
# weighs on both alike; the medians of the rounds are reported.
rounds=5
round_seconds=$(( (seconds + rounds - 1) / rounds ))
: > "$work/rounds.txt"
for _ in $(seq "$rounds"); do
  read -r bridge_rps bridge_p99 <<<"$(measure http://127.0.0.1:5330/status "$round_seconds")"
  read -r nginx_rps nginx_p99 <<<"$(measure http://127.0.0.1:18330/status "$round_seconds")"
  echo "$bridge_rps $bridge_p99 $nginx_rps $nginx_p99" >> "$work/rounds.txt"
done
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
bridge_rps=$(awk '{print $1}' "$work/rounds.txt" | median)
bridge_p99=$(awk '{print $2}' "$work/rounds.txt" | median)
nginx_rps=$(awk '{print $3}' "$work/rounds.txt" | median)
nginx_p99=$(awk '{print $4}' "$work/rounds.txt" | median)
ratio=$(awk '{print $1 / $3}' "$work/rounds.txt" | median)
echo "GET /status, ${connections} connections, ${rounds} alternating rounds of ${round_seconds}s each (medians)"
printf 'bridge: %10.0f req/s  p99 %6.2f ms\n' "$bridge_rps" "$bridge_p99"
printf 'nginx:  %10.0f req/s  p99 %6.2f ms\n' "$nginx_rps" "$nginx_p99"
printf 'ratio bridge/nginx: %.2f (goal >= 0.8), per round: %s\n' "$ratio" \
  "$(awk '{printf "%.2f ", $1 / $3}' "$work/rounds.txt")"
