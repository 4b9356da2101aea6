#!/usr/bin/env bash
# Imports a 100 MB GLB, a stored ZIP and a deflated ZIP holding it through the real
# bridge against the fake Roblox on loopback, and in the same run has curl download the
# same file and upload the model as the same multipart form. Prints the bridge's time
# over curl's and the bridge's peak resident memory over its idle size, against the
# model's size.
# Usage: bench/import.sh [size-in-MB]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb="${1:-100}"
./scripts/setup --test build >/dev/null  # the fake Roblox is built with the tests

work=$(mktemp -d)
fake_port=18443
cleanup() {
  [ -n "${bridge_pid:-}" ] && stop_bridge
  [ -n "${fake_pid:-}" ] && kill "$fake_pid" 2>/dev/null || true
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

client_id=1234567890123456789
secret=RBX-test-secret-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQR
./build/fake-roblox --port $fake_port --ca-file "$work/ca.pem" --models "$work/models" --static-token bench-token \
  > "$work/fake.log" 2>&1 &
fake_pid=$!
for _ in $(seq 100); do [ -s "$work/ca.pem" ] && break; sleep 0.1; done
fake="https://127.0.0.1:$fake_port"

source bench/bridge_session.sh

now() { date +%s.%N; }
model_bytes=$(stat -c %s "$work/models/model.glb")

run_case() {  # name format file memory-factor time-goal
  local name=$1 format=$2 file=$3 factor=$4 goal=$5
  start_bridge
  local t0 t1 t2 t3 answer pid hwm idle
  idle=$(awk '/VmRSS/ {print $2}' "/proc/$(bridge_binary_pid)/status")
  t0=$(now)
  answer=$(curl -s -X POST http://127.0.0.1:5330/import -H 'Content-Type: application/json' \
    -d "{\"modelUrl\": \"$fake/models/$file\", \"format\": \"$format\", \"displayName\": \"Bench\"}")
  t1=$(now)
  echo "$answer" | grep -q '"status":"processing"' || { echo "import failed: $answer"; cat "$work/bridge.log"; exit 1; }
  pid=$(bridge_binary_pid)
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  stop_bridge

  # The reference: curl fetches the same file and posts the same form.
  t2=$(now)
  curl -s --cacert "$work/ca.pem" -o "$work/download" "$fake/models/$file"
  curl -s --cacert "$work/ca.pem" -o /dev/null -H 'Authorization: Bearer bench-token' \
    -F 'request={"assetType": "Model", "displayName": "Bench", "description": "Created with Ondrix AI", "creationContext": {"creator": {"userId": "2000001"}}};type=application/json' \
    -F "fileContent=@$work/models/model.glb;type=model/gltf-binary;filename=model.glb" \
    "$fake/assets/v1/assets"
  t3=$(now)
  awk -v n="$name" -v b="$t0" -v e="$t1" -v cb="$t2" -v ce="$t3" -v hwm="$hwm" -v idle="$idle" -v size="$model_bytes" \
      -v factor="$factor" -v goal="$goal" 'BEGIN {
    bridge = e - b; ref = ce - cb; peak = (hwm - idle) * 1024;
    printf "%-8s bridge %6.2f s  curl %6.2f s  time ratio %.2f (goal %s)  peak RSS over idle %.0f MB = %.2f x model (goal <= %.1f x + 30 MB = %.0f MB)\n",
      n, bridge, ref, bridge / ref, goal, peak / 1048576, peak / size, factor, (factor * size) / 1048576 + 30 }'
}

echo "model size: $((model_bytes / 1048576)) MB"
run_case GLB glb model.glb 1.3 "<= 1.0"
run_case ZIP glb model.zip 1.3 "<= 1.0"
run_case DEFLATED glb deflated.zip 2.3 "none"
