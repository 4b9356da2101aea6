# Sourced by the benchmarks: starts the fake Roblox, and the real bridge against it,
# signed in, and stops the bridge again (the Windows program under Wine when
# BRIDGE_BENCH_WINE is set). Needs $work (with models/ and home/) and
# $fake_port. start_fake takes extra flags of the fake; start_bridge takes extra
# settings as NAME=value words. BRIDGE_BINARY=path runs that binary instead of
# build/'s (such as another checkout's, for a figure before a change).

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

# BRIDGE_BENCH_WINE=1: the Windows program (scripts/build-windows) under Wine instead.
if [ -n "${BRIDGE_BENCH_WINE:-}" ]; then
  wine_deps=$(./scripts/windows-deps | tail -n 1)
  export WINEPREFIX="$PWD/build-windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  export WINEPATH="Z:$wine_deps/bin" TCL_LIBRARY="Z:$wine_deps/lib/tcl8.6" TK_LIBRARY="Z:$wine_deps/lib/tk8.6"
  bridge_command=(wine build-windows/ondrix-roblox-bridge.exe)
  bridge_binary_pid() { pgrep -f -n "^build-windows/ondrix-roblox-bridge.exe"; }
  ca_setting() { echo "Z:$work/ca.pem"; }
else
  bridge_command=("${BRIDGE_BINARY:-./build/ondrix-roblox-bridge}")
  bridge_binary_pid() { pgrep -f -n "^${bridge_command[0]}"; }
  ca_setting() { echo "$work/ca.pem"; }
fi

start_bridge() {
  env HOME="$work/home" ROBLOX_API_HOST="$fake" ROBLOX_CLIENT_ID="$client_id" ROBLOX_CLIENT_SECRET="$secret" \
    BRIDGE_TEST_CA_FILE="$(ca_setting)" "$@" xvfb-run -a "${bridge_command[@]}" > "$work/bridge.log" 2>&1 &
  bridge_pid=$!
  for _ in $(seq 300); do curl -sf http://127.0.0.1:5330/status >/dev/null && break; sleep 0.1; done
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
