#!/usr/bin/env bash
# The Windows installer as a user meets it, under Wine: a silent install into a fresh
# prefix, the installed program started against the fake Roblox with a profile folder
# outside the ANSI code page, /status, the window on screen with its title, a sign-in
# and an import that writes the history (CRLF) into that profile, and a silent
# uninstall that removes the program and keeps the history.
# Run by scripts/test-windows inside its private network namespace, on a display.
# Usage: tests/windows/installer_test.sh <build-windows-dir>
set -euo pipefail
build="$(cd "$1" && pwd)"
version=$(sed -n 's/.*BRIDGE_VERSION = "\(.*\)";/\1/p' "$build/generated/bridge_version.hpp")
setup="$build/ondrix-roblox-bridge-${version}-win64-setup.exe"

work=$(mktemp -d)
# The user's profile folder, C:\users\<user>, named outside the ANSI code page: Wine
# names it after the Unix user and sets USERPROFILE itself (reading it in the locale's
# character set, so UTF-8).
user_name='Zoë 測試'
export USER="$user_name" LOGNAME="$user_name" LC_ALL=C.UTF-8
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH TCL_LIBRARY TK_LIBRARY  # the installed program must find its own
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "installer test: FAILED: $*"
  [ -f "$work/bridge.log" ] && tail -20 "$work/bridge.log"
  exit 1
}
step() { echo "installer test: $*"; }

wineboot --init >/dev/null 2>&1
program_files=$(winepath -u 'C:\Program Files')
installed="$program_files/Ondrix Roblox Bridge"

step "silent install"
wine "$setup" /S
wineserver -w
for file in bin/ondrix-roblox-bridge.exe bin/tcl86.dll bin/tk86.dll bin/zlib1.dll lib/tcl8.6/init.tcl lib/tk8.6/tk.tcl \
  share/ondrix-roblox-bridge/icon.ico Uninstall.exe; do
  [ -f "$installed/$file" ] || fail "the install has no $file"
done
find "$WINEPREFIX/drive_c" -iname 'Ondrix Roblox Bridge.lnk' | grep -q . || fail "no Start Menu entry"

profile=$(winepath -u "C:\\users\\$user_name")
[ -d "$profile" ] || fail "Wine made no profile folder $profile"

step "fake Roblox"
mkdir -p "$work/models"
printf 'glTF%05000d' 7 > "$work/models/chair.glb"
wine "$build/fake-roblox.exe" --port 18443 --ca-file 'Z:'"$work/ca.pem" --models 'Z:'"$work/models" \
  > "$work/fake.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/ca.pem" ] && break; sleep 0.2; done
[ -s "$work/ca.pem" ] || fail "the fake Roblox did not start"

step "start the installed program"
ROBLOX_API_HOST=https://127.0.0.1:18443 ROBLOX_CLIENT_ID=1234567890123456789 \
  ROBLOX_CLIENT_SECRET=RBX-test-secret-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQR \
  BRIDGE_TEST_CA_FILE='Z:'"$work/ca.pem" \
  wine "$installed/bin/ondrix-roblox-bridge.exe" > "$work/bridge.log" 2>&1 &
pids+=($!)
status=""
for _ in $(seq 150); do
  status=$(curl -s --max-time 2 http://127.0.0.1:5330/status || true)
  [ -n "$status" ] && break
  sleep 0.2
done
echo "$status" | grep -q "\"version\":\"$version\"" || fail "/status did not answer with version $version: $status"

step "the window is on screen"
mapped=""
for _ in $(seq 50); do
  mapped=$(xwininfo -root -tree 2>/dev/null | grep -F '"Ondrix Roblox Bridge"' || true)
  [ -n "$mapped" ] && break
  sleep 0.2
done
[ -n "$mapped" ] || fail "no window titled Ondrix Roblox Bridge"

step "sign in and import"
auth_url=$(curl -s http://127.0.0.1:5330/roblox/authorize | sed -n 's/.*"auth_url":"\([^"]*\)".*/\1/p')
[ -n "$auth_url" ] || fail "no auth_url"
curl -s -L --cacert "$work/ca.pem" "$auth_url" -o /dev/null
curl -s http://127.0.0.1:5330/status | grep -q '"connected":true' || fail "not connected after the sign-in"
answer=$(curl -s -H 'Content-Type: application/json' \
  -d '{"modelUrl":"https://127.0.0.1:18443/models/chair.glb","format":"glb","displayName":"Chair"}' \
  http://127.0.0.1:5330/import)
echo "$answer" | grep -Eq '"success": *true' || fail "import: $answer"
history="$profile/.ondrix/roblox-bridge/upload-history.json"
[ -f "$history" ] || fail "no history file at $history"
grep -q '"displayName": "Chair"' "$history" || fail "the history has no record of the import"
[ "$(grep -c $'\r$' "$history")" -eq "$(wc -l < "$history")" ] || fail "the history file's lines do not end in CRLF"

step "silent uninstall"
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
wineserver -k 2>/dev/null || true
wine "$installed/Uninstall.exe" /S
wineserver -w
sleep 1  # the uninstaller removes itself from a copy it starts
[ ! -e "$installed/bin/ondrix-roblox-bridge.exe" ] || fail "the uninstall left the program"
[ -f "$history" ] || fail "the uninstall removed the user's history"
echo "installer test: passed"
