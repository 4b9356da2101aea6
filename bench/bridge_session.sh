# Sourced by the benchmarks: starts the real bridge against the fake Roblox, signed in,
# and stops it again. Needs $work (with ca.pem and home/), $fake, $client_id and $secret.
# start_bridge takes extra settings as NAME=value words.

bridge_binary_pid() { pgrep -f -n "^./build/ondrix-roblox-bridge"; }
start_bridge() {
  env HOME="$work/home" ROBLOX_API_HOST="$fake" ROBLOX_CLIENT_ID="$client_id" ROBLOX_CLIENT_SECRET="$secret" \
    BRIDGE_TEST_CA_FILE="$work/ca.pem" "$@" xvfb-run -a ./build/ondrix-roblox-bridge > "$work/bridge.log" 2>&1 &
  bridge_pid=$!
  for _ in $(seq 100); do curl -sf http://127.0.0.1:5330/status >/dev/null && break; sleep 0.1; done
  auth_url=$(curl -s http://127.0.0.1:5330/roblox/authorize | python3 -c 'import json,sys; print(json.load(sys.stdin)["auth_url"])')
  callback=$(curl -s --cacert "$work/ca.pem" -o /dev/null -w '%{redirect_url}' "$auth_url")
  curl -s -o /dev/null "$callback"
}
stop_bridge() {
  # xvfb-run does not pass the signal on: end the bridge itself, then its wrapper.
  kill "$(bridge_binary_pid)" 2>/dev/null || true
  wait "$bridge_pid" 2>/dev/null || true
  bridge_pid=""
  for _ in $(seq 100); do curl -sf http://127.0.0.1:5330/status >/dev/null || break; sleep 0.1; done
}
