#!/usr/bin/env bash
# Imports a GLB, a stored ZIP and a deflated ZIP holding it through the real bridge
# against the fake Roblox on loopback, and in the same run does the same work with the
# command-line tools: curl downloads the file (to /dev/null: the bridge keeps it in
# memory), `unzip -p` inflates the model out of the ZIP into a pipe, and curl uploads
# what it reads from there as the same multipart form. The model looks like a mesh (a
# GLB of a height-field grid in tiles, each a mesh within Roblox's triangle budget:
# positions, normals, texture coordinates, indices), so the deflated ZIP is really
# compressed and inflating it is real work, and the bridge sends it as it came. Prints the CPU
# seconds (user + system) the bridge spends per import over those the tools spend, the
# bridge's peak resident memory (what /usr/bin/time -v calls the maximum resident set
# size) over its idle size, against the model's size, and its resident memory a few
# seconds after the imports (what it kept). CPU seconds, not wall time: the machine is
# shared, and the fake's own work sets the pace of both.
# With BRIDGE_BENCH_WINE=1 the bridge is the Windows program (scripts/build-windows)
# under Wine, its wineserver's CPU counted with it; the tools stay Linux's.
# BRIDGE_BINARY=path measures that binary instead of build/'s.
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
python3 - "$work/models" "$size_mb" <<'PY'
import array, math, os, struct, sys, zipfile, json
folder, size_mb = sys.argv[1], int(sys.argv[2])
# A height field in tiles of 100 x 100 vertices (8 floats each, two triangles per quad:
# about 56 bytes a vertex, as a typical exported mesh), each tile a mesh of its own of
# 19,602 triangles: within Roblox's 20,000 a mesh, so the model goes as it came and the
# import, not the simplifier, is what is measured.
side = 100
tile_bytes = side * side * 32 + (side - 1) * (side - 1) * 6 * 4
tiles_x = max(1, math.ceil(math.sqrt(size_mb * 1024 * 1024 / tile_bytes)))
tiles = max(1, round(size_mb * 1024 * 1024 / tile_bytes))
n = tiles_x * (side - 1) + 1  # vertices along the whole field
binary = bytearray()
views, accessors, meshes, nodes = [], [], [], []
for t in range(tiles):
    ti, tj = divmod(t, tiles_x)
    vertices = array.array("f")
    for i in range(side):
        y = (ti * (side - 1) + i) / (n - 1)
        for j in range(side):
            x = (tj * (side - 1) + j) / (n - 1)
            z = 0.3 * math.sin(x * 12.1) * math.cos(y * 7.3) + 0.05 * math.sin(x * 91.0 + y * 57.0)
            dzx = 0.3 * 12.1 * math.cos(x * 12.1) * math.cos(y * 7.3)
            dzy = -0.3 * 7.3 * math.sin(x * 12.1) * math.sin(y * 7.3)
            length = math.sqrt(dzx * dzx + dzy * dzy + 1.0)
            vertices.extend((x * 10.0, y * 10.0, z, -dzx / length, -dzy / length, 1.0 / length, x, y))
    indices = array.array("I")
    for i in range(side - 1):
        row = i * side
        for j in range(side - 1):
            a = row + j
            indices.extend((a, a + 1, a + side, a + 1, a + side + 1, a + side))
    v, a = len(views), len(accessors)
    views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(vertices) * 4, "byteStride": 32})
    binary += vertices.tobytes()
    views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(indices) * 4})
    binary += indices.tobytes()
    accessors += [{"bufferView": v, "componentType": 5126, "count": side * side, "type": "VEC3"},
                  {"bufferView": v, "byteOffset": 12, "componentType": 5126, "count": side * side, "type": "VEC3"},
                  {"bufferView": v, "byteOffset": 24, "componentType": 5126, "count": side * side, "type": "VEC2"},
                  {"bufferView": v + 1, "componentType": 5125, "count": len(indices), "type": "SCALAR"}]
    meshes.append({"name": "tile%d" % t, "primitives": [
        {"attributes": {"POSITION": a, "NORMAL": a + 1, "TEXCOORD_0": a + 2}, "indices": a + 3}]})
    nodes.append({"mesh": t})
gltf = {"asset": {"version": "2.0"}, "buffers": [{"byteLength": len(binary)}], "bufferViews": views,
        "accessors": accessors, "meshes": meshes, "nodes": nodes,
        "scenes": [{"nodes": list(range(tiles))}], "scene": 0}
text = json.dumps(gltf).encode()
text += b" " * (-len(text) % 4)
with open(os.path.join(folder, "model.glb"), "wb") as out:
    out.write(struct.pack("<4sII", b"glTF", 2, 12 + 8 + len(text) + 8 + len(binary)))
    out.write(struct.pack("<I4s", len(text), b"JSON") + text)
    out.write(struct.pack("<I4s", len(binary), b"BIN\0") + binary)
for name, method in (("model.zip", zipfile.ZIP_STORED), ("deflated.zip", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(os.path.join(folder, name), "w", method) as z:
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
  local file=$1
  curl -s --cacert "$work/ca.pem" -o /dev/null "$fake/models/$file"
  if [ "$file" = model.glb ]; then
    cat "$work/models/$file"
  else
    unzip -p "$work/models/$file" scene/model.glb
  fi | curl -s --cacert "$work/ca.pem" -o /dev/null -H 'Authorization: Bearer bench-token' -F "$form_request" \
    -F "fileContent=@-;type=model/gltf-binary;filename=model.glb" "$fake/assets/v1/assets"
}
export -f reference
export work fake form_request

run_case() {  # name file memory-factor
  local name=$1 file=$2 factor=$3
  start_bridge
  local pid idle hwm rest before after answer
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
  # The tools send the model as it is: so must the bridge, or this weighs other work.
  if grep -q '\[Upload\] Simplified' "$work/bridge.log"; then echo "the bridge simplified the model"; exit 1; fi
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  sleep 5  # what is still held by then is kept
  rest=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  stop_bridge
  awk -v n="$name" -v b="$(median < "$work/bridge.cpu")" -v r="$(median < "$work/tools.cpu")" -v hwm="$hwm" \
      -v idle="$idle" -v rest="$rest" -v size="$model_bytes" -v factor="$factor" 'BEGIN {
    peak = (hwm - idle) * 1024;
    printf "%-8s CPU per import: bridge %5.3f s, tools %5.3f s, ratio %.2f (goal <= 1.0)\n", n, b, r, b / r
    printf "         max RSS %.0f MB, over idle %.0f MB = %.2f x model (goal <= %.1f x + 30 MB)\n",
      hwm / 1024, peak / 1048576, peak / size, factor
    printf "         RSS 5 s after the imports %.1f MB, idle %.1f MB: %.1f MB kept (goal <= 8 MB)\n",
      rest / 1024, idle / 1024, (rest - idle) / 1024 }'
}

echo "model size: $((model_bytes / 1048576)) MB ($(stat -c %s "$work/models/deflated.zip" | awk '{ printf "%.0f", $1 / 1048576 }') MB deflated); median of $runs imports each"
run_case GLB model.glb 1.3
run_case ZIP model.zip 1.3
run_case DEFLATED deflated.zip 2.3
