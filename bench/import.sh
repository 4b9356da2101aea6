#!/usr/bin/env bash
# Imports a GLB, a stored ZIP and a deflated ZIP holding it through the real bridge
# against the fake Roblox on loopback, and in the same run does the same work with the
# command-line tools: curl downloads the file, `unzip -p` takes the model out of a ZIP,
# and curl uploads it as the same multipart form. Prints the CPU seconds (user + system)
# the bridge spends per import over those the tools spend, and the bridge's peak
# resident memory (what /usr/bin/time -v calls the maximum resident set size) over its
# idle size, against the model's size. CPU seconds, not wall time: the machine is
# shared, and the fake's own work sets the pace of both.
# With BRIDGE_BENCH_WINE=1 the bridge is the Windows program (scripts/build-windows)
# under Wine, its wineserver's CPU counted with it; the tools stay Linux's.
# Usage: bench/import.sh [size-in-MB] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb="${1:-15}"  # Roblox takes at most 20 MB
runs="${2:-3}"
./scripts/setup --test build >/dev/null  # the fake Roblox is built with the tests

work=$(mktemp -d)
fake_port=18443
cleanup() {
  [ -n "${bridge_pid:-}" ] && stop_bridge
  [ -n "${fake_pid:-}" ] && kill "$fake_pid" 2>/dev/null || true
  if [ -n "${BRIDGE_BENCH_WINE:-}" ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/models" "$work/home"
head -c $((size_mb * 1024 * 1024)) /dev/urandom > "$work/models/model.glb"
python3 - "$work/models" <<'PY'
import sys, zipfile, os
folder = sys.argv[1]
for name, method in (("model.zip", zipfile.ZIP_STORED), ("deflated.zip", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(os.path.join(folder, name), "w", method, compresslevel=1) as z:
        z.writestr("textures/readme.txt", "textures go here")
        z.write(os.path.join(folder, "model.glb"), "scene/model.glb")
PY

source bench/bridge_session.sh
start_fake --static-token bench-token

model_bytes=$(stat -c %s "$work/models/model.glb")

# CPU nanoseconds a process has run so far, all its threads together.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ n += $1 } END { printf "%.0f\n", n }'; }

# The bridge's, and under Wine also the wineserver's, which does part of the program's
# waiting and socket work there.
bridge_cpu_ns() {
  local n server
  n=$(cpu_ns "$1")
  if [ -n "${BRIDGE_BENCH_WINE:-}" ]; then
    for server in $(pgrep -f "^/usr/lib/wine/wineserver"); do
      # Only the one of this prefix: other Wine sessions may run beside.
      tr '\0' '\n' < "/proc/$server/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
      n=$((n + $(cpu_ns "$server")))
    done
  fi
  echo "$n"
}

# CPU seconds of a command and everything it starts (user + system), from the
# children's times that bash keeps to the millisecond.
cpu_of() {
  bash -c "$*; times" | tail -1 | awk '{
    n = 0
    for (i = 1; i <= 2; i++) { split($i, t, "m"); n += t[1] * 60 + t[2] }
    print n }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

form_request='request={"assetType": "Model", "displayName": "Bench", "description": "Created with Ondrix AI", "creationContext": {"creator": {"userId": "2000001"}}};type=application/json'

# The tools doing one import's work: download, take the entry out when it is a ZIP, upload.
reference() {  # file
  local file=$1 model="$work/download"
  curl -s --cacert "$work/ca.pem" -o "$work/download" "$fake/models/$file"
  if [ "$file" != model.glb ]; then
    unzip -p "$work/download" scene/model.glb > "$work/entry"
    model="$work/entry"
  fi
  curl -s --cacert "$work/ca.pem" -o /dev/null -H 'Authorization: Bearer bench-token' -F "$form_request" \
    -F "fileContent=@$model;type=model/gltf-binary;filename=model.glb" "$fake/assets/v1/assets"
  rm -f "$work/download" "$work/entry"
}
export -f reference
export work fake form_request

run_case() {  # name file memory-factor
  local name=$1 file=$2 factor=$3
  start_bridge
  local pid idle hwm before after answer
  pid=$(bridge_binary_pid)
  idle=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  : > "$work/bridge.cpu"
  : > "$work/tools.cpu"
  for _ in $(seq "$runs"); do
    before=$(bridge_cpu_ns "$pid")
    answer=$(curl -s -X POST http://127.0.0.1:5330/import -H 'Content-Type: application/json' \
      -d "{\"modelUrl\": \"$fake/models/$file\", \"format\": \"glb\", \"displayName\": \"Bench\"}")
    after=$(bridge_cpu_ns "$pid")
    echo "$answer" | grep -q '"status":"processing"' || { echo "import failed: $answer"; cat "$work/bridge.log"; exit 1; }
    echo "$(( after - before ))" | awk '{ print $1 / 1e9 }' >> "$work/bridge.cpu"
    cpu_of reference "$file" >> "$work/tools.cpu"
  done
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  stop_bridge
  awk -v n="$name" -v b="$(median < "$work/bridge.cpu")" -v r="$(median < "$work/tools.cpu")" -v hwm="$hwm" \
      -v idle="$idle" -v size="$model_bytes" -v factor="$factor" 'BEGIN {
    peak = (hwm - idle) * 1024;
    printf "%-8s CPU per import: bridge %5.3f s, tools %5.3f s, ratio %.2f (goal <= 1.0)   max RSS %.0f MB, over idle %.0f MB = %.2f x model (goal <= %.1f x + 30 MB)\n",
      n, b, r, b / r, hwm / 1024, peak / 1048576, peak / size, factor }'
}

echo "model size: $((model_bytes / 1048576)) MB; median of $runs imports each"
run_case GLB model.glb 1.3
run_case ZIP model.zip 1.3
run_case DEFLATED deflated.zip 2.3
