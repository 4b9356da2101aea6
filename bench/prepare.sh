#!/usr/bin/env bash
# The model preparation against Debian's gltfpack doing the same work, CPU seconds
# (user + system) in one run: packing a glTF ZIP of about 15 MB (scene.gltf, its
# buffer and a texture) into one GLB (the reference unzips, then gltfpack packs), and
# simplifying a GLB of 500,000 triangles to 20,000 (gltfpack -si 0.04). Both tools
# keep positions unquantized (gltfpack -noq), as the bridge does. Prints the ratio
# (goal: at most 1.0) and the peak resident memory over the model's size.
# Usage: bench/prepare.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
./scripts/setup --test build >/dev/null
command -v gltfpack >/dev/null || { echo "gltfpack is needed (Debian: apt-get install gltfpack)" >&2; exit 1; }
bench=build/bench/prepare_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The models: a grid of 500,000 triangles with texture coordinates, and a glTF of a
# grid of 20,000 with its .bin and a 14 MB PNG texture, zipped (stored, as exports are).
python3 - "$work" <<'PY'
import json, os, random, struct, sys, zipfile, zlib
work = sys.argv[1]

def grid(columns, rows):
    pos, uv, idx = bytearray(), bytearray(), bytearray()
    for y in range(rows + 1):
        for x in range(columns + 1):
            pos += struct.pack("<3f", x, y, ((x * 7 + y * 13) % 17) * 0.01)
            uv += struct.pack("<2f", x / columns, y / rows)
    for y in range(rows):
        for x in range(columns):
            a = y * (columns + 1) + x
            idx += struct.pack("<6I", a, a + 1, a + columns + 2, a, a + columns + 2, a + columns + 1)
    return bytes(pos), bytes(uv), bytes(idx), (columns + 1) * (rows + 1), columns * rows * 6

def document(pos, uv, idx, vertices, indices):
    return {"asset": {"version": "2.0"},
            "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": len(pos)},
                            {"buffer": 0, "byteOffset": len(pos), "byteLength": len(uv)},
                            {"buffer": 0, "byteOffset": len(pos) + len(uv), "byteLength": len(idx)}],
            "accessors": [{"bufferView": 0, "componentType": 5126, "count": vertices, "type": "VEC3",
                           "min": [0, 0, 0], "max": [1000, 1000, 1]},
                          {"bufferView": 1, "componentType": 5126, "count": vertices, "type": "VEC2"},
                          {"bufferView": 2, "componentType": 5125, "count": indices, "type": "SCALAR"}],
            "materials": [{"name": "paint"}],
            "meshes": [{"name": "Dense", "primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1},
                                                         "indices": 2, "material": 0}]}],
            "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0}

def glb(doc, binary):
    js = json.dumps(doc).encode()
    js += b" " * (-len(js) % 4)
    binary += b"\0" * (-len(binary) % 4)
    return (struct.pack("<III", 0x46546C67, 2, 28 + len(js) + len(binary)) + struct.pack("<II", len(js), 0x4E4F534A)
            + js + struct.pack("<II", len(binary), 0x004E4942) + binary)

pos, uv, idx, v, i = grid(500, 500)
dense = document(pos, uv, idx, v, i)
dense["buffers"] = [{"byteLength": len(pos + uv + idx)}]
with open(os.path.join(work, "dense.glb"), "wb") as f:
    f.write(glb(dense, pos + uv + idx))

def png(width, height):
    rows = b"".join(b"\0" + os.urandom(width * 3) for _ in range(height))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))

pos, uv, idx, v, i = grid(100, 100)  # within the budget: packing alone
doc = document(pos, uv, idx, v, i)
doc["buffers"] = [{"uri": "scene.bin", "byteLength": len(pos + uv + idx)}]
doc["images"] = [{"uri": "textures/paint%20coat.png"}]
doc["textures"] = [{"source": 0}]
doc["materials"][0]["pbrMetallicRoughness"] = {"baseColorTexture": {"index": 0}}
os.makedirs(os.path.join(work, "scene", "textures"))
files = {"scene.gltf": json.dumps(doc).encode(), "scene.bin": pos + uv + idx, "textures/paint coat.png": png(2200, 2200)}
with zipfile.ZipFile(os.path.join(work, "scene.zip"), "w", zipfile.ZIP_STORED) as z:
    for name, data in files.items():
        z.writestr(name, data)
PY

# CPU seconds and peak resident KB of one command, from GNU time.
measure() {  # out-prefix command...
  local prefix=$1
  shift
  /usr/bin/time -f "%U %S %M" -o "$prefix.time" "$@" >/dev/null 2>"$prefix.err" ||
    { cat "$prefix.err" >&2; exit 1; }
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$prefix.time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_case() {  # name model-file bridge-command reference-command
  local name=$1 model=$2 ours=$3 theirs=$4 ours_cpu=() theirs_cpu=() ours_kb=0 theirs_kb=0
  for _ in $(seq "$runs"); do
    read -r cpu kb < <(measure "$work/ours" bash -c "$ours")
    ours_cpu+=("$cpu")
    [ "$kb" -gt "$ours_kb" ] && ours_kb=$kb
    read -r cpu kb < <(measure "$work/theirs" bash -c "$theirs")
    theirs_cpu+=("$cpu")
    [ "$kb" -gt "$theirs_kb" ] && theirs_kb=$kb
  done
  local a b size
  a=$(printf '%s\n' "${ours_cpu[@]}" | median)
  b=$(printf '%s\n' "${theirs_cpu[@]}" | median)
  size=$(stat -c %s "$model")
  awk -v n="$name" -v a="$a" -v b="$b" -v kb="$ours_kb" -v tkb="$theirs_kb" -v s="$size" 'BEGIN {
    printf "%-30s CPU: bridge %.3f s, gltfpack %.3f s, ratio %.2f (goal <= 1.0)\n", n, a, b, a / b
    printf "%-30s peak memory: bridge %.1f MB = %.2f x the model (%.1f MB); gltfpack %.1f MB = %.2f x\n",
      "", kb / 1024, kb * 1024 / s, s / 1048576, tkb / 1024, tkb * 1024 / s }'
}

run_case "glTF ZIP packed into one GLB" "$work/scene.zip" \
  "$bench zip $work/scene.zip $work/ours.glb" \
  "rm -rf $work/unz && mkdir $work/unz && cd $work/unz && unzip -q $work/scene.zip && gltfpack -noq -i scene.gltf -o $work/theirs.glb"
run_case "500,000 triangles to 20,000" "$work/dense.glb" \
  "$bench glb $work/dense.glb $work/ours-dense.glb" \
  "gltfpack -noq -si 0.04 -i $work/dense.glb -o $work/theirs-dense.glb"
grep -h "Simplified" "$work/ours.err" || true
