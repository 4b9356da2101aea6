#!/usr/bin/env bash
# Memory across imports: 16 imports at once of a ZIP whose model inflates to 19 MB
# (Roblox takes at most 20: a larger one is refused before it is inflated whole), with
# MAX_MODEL_MB=64, through the real bridge against the fake Roblox on loopback.
# Prints the bridge's peak resident memory against the goal (3 x MAX_MODEL_MB + 100 MB)
# and against one such import alone, measured in the same run; then the peak of an
# endless download (a model URL that never stops sending) against the limit.
# Usage: bench/concurrent_imports.sh [imports] [model-MB]
set -euo pipefail
cd "$(dirname "$0")/.."
imports="${1:-16}"
model_mb="${2:-19}"
limit_mb=64
./scripts/setup --test build >/dev/null  # the fake Roblox is built with the tests

work=$(mktemp -d)
fake_port=18443
endless_port=18444
cleanup() {
  [ -n "${bridge_pid:-}" ] && stop_bridge
  [ -n "${fake_pid:-}" ] && kill "$fake_pid" 2>/dev/null || true
  [ -n "${endless_pid:-}" ] && kill "$endless_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/models" "$work/home"
# Compressible content: the ZIP is small, the model it holds is $model_mb MB.
python3 - "$work/models" "$model_mb" <<'PY'
import sys, zipfile, os
folder, mb = sys.argv[1], int(sys.argv[2])
block = bytes(range(256)) * 4096  # 1 MiB
with zipfile.ZipFile(os.path.join(folder, "bomb.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    with z.open("scene/model.glb", "w", force_zip64=True) as entry:
        for _ in range(mb):
            entry.write(block)
PY

# A model URL that never stops sending (chunked, no length).
python3 - "$endless_port" > "$work/endless.log" 2>&1 <<'PY' &
import sys, http.server, socketserver
class Endless(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"%x\r\n%s\r\n" % (1 << 16, b"x" * (1 << 16))
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass
    def log_message(self, *args):
        pass
socketserver.ThreadingTCPServer.allow_reuse_address = True
socketserver.ThreadingTCPServer(("127.0.0.1", int(sys.argv[1])), Endless).serve_forever()
PY
endless_pid=$!

source bench/bridge_session.sh
start_fake
kb() { awk "/$1/ {print \$2}" "/proc/$(bridge_binary_pid)/status"; }

# Runs $1 imports of $2 at once; prints "<answered> <uploaded> <peak-kB> <idle-kB> <seconds>".
run_imports() {
  local count=$1 url=$2 idle t0 t1 ok=0 uploaded=0 pids=()
  start_bridge MAX_MODEL_MB=$limit_mb
  idle=$(kb VmRSS)
  t0=$(date +%s.%N)
  for i in $(seq "$count"); do
    curl -s -m 600 -X POST http://127.0.0.1:5330/import -H 'Content-Type: application/json' \
      -d "{\"modelUrl\": \"$url\", \"format\": \"glb\", \"displayName\": \"Bench $i\"}" > "$work/answer.$i" &
    pids+=($!)
  done
  wait "${pids[@]}"
  t1=$(date +%s.%N)
  for i in $(seq "$count"); do
    grep -q '"detail"\|"result"' "$work/answer.$i" && ok=$((ok + 1))
    grep -q '"status":"processing"' "$work/answer.$i" && uploaded=$((uploaded + 1))
  done
  echo "$ok $uploaded $(kb VmHWM) $idle $(echo "$t1 - $t0" | bc)"
  stop_bridge
}

# Each run whole, its bridge stopped, before the next starts: a bridge still going
# would answer the next one's sign-in.
read -r one_ok one_up one_peak one_idle one_s <<<"$(run_imports 1 "$fake/models/bomb.zip")"
read -r many_ok many_up many_peak many_idle many_s <<<"$(run_imports "$imports" "$fake/models/bomb.zip")"
read -r endless_ok endless_up endless_peak endless_idle endless_s <<<"$(run_imports 1 "http://127.0.0.1:$endless_port/model.glb")"
awk -v n="$imports" -v mb="$model_mb" -v limit="$limit_mb" \
    -v one_peak="$one_peak" -v one_idle="$one_idle" -v one_s="$one_s" \
    -v many_ok="$many_ok" -v many_up="$many_up" -v many_peak="$many_peak" -v many_idle="$many_idle" -v many_s="$many_s" \
    -v endless_ok="$endless_ok" -v endless_peak="$endless_peak" -v endless_idle="$endless_idle" 'BEGIN {
  goal = 3 * limit + 100
  printf "one import of a ZIP inflating to %d MB: peak RSS %.0f MB (idle %.0f MB), %.1f s\n", mb, one_peak / 1024, one_idle / 1024, one_s
  printf "%d at once: %d answered (%d uploaded), peak RSS %.0f MB (idle %.0f MB), %.1f s; %.2f x the single import, goal < %d MB (3 x %d MB + 100 MB): %s\n",
    n, many_ok, many_up, many_peak / 1024, many_idle / 1024, many_s, many_peak / one_peak, goal, limit, (many_peak / 1024 < goal && many_up == n) ? "met" : "MISSED"
  printf "endless download, limit %d MB: %s, peak RSS over idle %.0f MB = %.2f x the limit\n",
    limit, endless_ok ? "refused" : "NO ANSWER", (endless_peak - endless_idle) / 1024, (endless_peak - endless_idle) / 1024 / limit
}'
