# Sourced by the benchmarks: starts the fake Roblox, and the real bridge against it,
# signed in, and stops the bridge again. Needs $work (with models/ and home/) and
# $fake_port. start_fake takes extra flags of the fake; start_bridge takes extra
# settings as NAME=value words.

# Sets client_id, secret, fake_pid and fake (the fake's origin).
start_fake() {
  client_id=1234567890123456789
  secret=RBX-test-secret-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQR
  ./build/fake-roblox --port "$fake_port" --ca-file "$work/ca.pem" --models "$work/models" "$@" \
    > "$work/fake.log" 2>&1 &
  fake_pid=$!
  for _ in $(seq 100); do [ -s "$work/ca.pem" ] && break; sleep 0.1; done
  fake="https://127.0.0.1:$fake_port"
}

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
