#!/usr/bin/env bash
# The Debian package as a user gets it: it builds, holds the program and its desktop
# files (and, made with a client ID, the package's bridge.env), passes the desktop-entry and AppStream validators, and, unpacked into a scratch
# root, starts under Xvfb with its icon and the settings of a scratch XDG_CONFIG_HOME.
# The program runs in a network namespace of its own, so its port clashes with nothing.
# Usage: tests/package/check_package.sh [build-dir | package.deb]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ "${1:-}" == *.deb ]]; then
  deb="$1"
else
  deb=$(./scripts/package "${1:-build}")  # lintian's findings go to standard error
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package check FAILED: $*" >&2; exit 1; }

contents=$(dpkg-deb -c "$deb")
for file in usr/bin/ondrix-roblox-bridge usr/share/ondrix-roblox-bridge/icon.ico \
            usr/share/applications/ai.ondrix.roblox_bridge.desktop \
            usr/share/metainfo/ai.ondrix.roblox_bridge.metainfo.xml \
            usr/share/icons/hicolor/64x64/apps/ondrix-roblox-bridge.png; do
  grep -q " \./$file\$" <<<"$contents" || fail "$file is not in $deb"
done
! grep -q " \./usr/share/ondrix-roblox-bridge/bridge.env\$" <<<"$contents" ||
  fail "a package made without a client ID carries a bridge.env"

# Made with the distributor's client: the package's bridge.env names it, readable by all;
# with a secret as well, by owner and group only, and the group is set on install.
build_dir=$(dirname "$deb")
package_settings() {  # output folder, then variables for scripts/package-settings
  local out=$1
  shift
  mkdir -p "$out"
  (cd "$build_dir" && env "$@" cpack -G DEB -B "$out" >/dev/null)
  local made
  made=$(find "$out" -maxdepth 1 -name '*.deb' | head -n 1)
  [ -n "$made" ] || fail "cpack made no package in $out"
  dpkg-deb -c "$made" | grep " \./usr/share/ondrix-roblox-bridge/bridge.env\$" | cut -c1-10 || true
  dpkg-deb --fsys-tarfile "$made" | tar -xO ./usr/share/ondrix-roblox-bridge/bridge.env 2>/dev/null > "$out/bridge.env" || true
}
# The check before packaging: client IDs as long as Roblox's documents show them pass;
# anything else, or a secret without an ID, stops packaging.
while read -r expected id secret; do  # "-": not set
  [ "$id" != - ] || id=""
  if env BRIDGE_ROBLOX_CLIENT_ID="$id" BRIDGE_ROBLOX_CLIENT_SECRET="$secret" ./scripts/package-settings >/dev/null 2>&1; then
    [ "$expected" = pass ] || fail "package-settings took client ID '$id' and secret '$secret'"
  else
    [ "$expected" = stop ] || fail "package-settings refused client ID '$id' and secret '$secret'"
  fi
done <<'CASES'
pass 840974200211308101
pass 1234567890123456789
pass 7290610391231237934964
pass 816547628409595165403873012 RBX-secret-0123
pass -
stop 12345678901234567x
stop 12.34
stop - RBX-secret-0123
stop 1234567890123456789 with'quote
CASES
mode=$(package_settings "$work/with-id" BRIDGE_ROBLOX_CLIENT_ID=1234567890123456789)
[ "$mode" = "-rw-r--r--" ] || fail "the package's bridge.env with a client ID has mode '$mode'"
grep -qx "ROBLOX_CLIENT_ID=1234567890123456789" "$work/with-id/bridge.env" || fail "bridge.env: $(cat "$work/with-id/bridge.env")"
! grep -q SECRET "$work/with-id/bridge.env" || fail "bridge.env holds a secret it was not given"
mode=$(package_settings "$work/with-secret" BRIDGE_ROBLOX_CLIENT_ID=1234567890123456789 BRIDGE_ROBLOX_CLIENT_SECRET=RBX-secret-0123)
[ "$mode" = "-rw-r-----" ] || fail "the package's bridge.env with a secret has mode '$mode'"
grep -qx "ROBLOX_CLIENT_SECRET=RBX-secret-0123" "$work/with-secret/bridge.env" || fail "bridge.env lacks the secret"
dpkg-deb --ctrl-tarfile "$(find "$work/with-secret" -maxdepth 1 -name '*.deb' | head -n 1)" | tar -xO ./postinst |
  grep -q "chgrp users" || fail "the package does not give its bridge.env to the group users"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libtk8.6 libcurl4 libzip4 libmeshoptimizer2d; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

root="$work/root"
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/ai.ondrix.roblox_bridge.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/ai.ondrix.roblox_bridge.metainfo.xml" >/dev/null ||
  fail "AppStream metadata"

# The user's settings give the client ID only, in a file others may read: the start
# lines then name only the secret as missing, and warn about the file.
mkdir -p "$work/config/ondrix-roblox-bridge" "$work/home"
echo "ROBLOX_CLIENT_ID=1234567890123456789" > "$work/config/ondrix-roblox-bridge/bridge.env"
chmod 644 "$work/config/ondrix-roblox-bridge/bridge.env"
cat > "$work/session.sh" <<'SESSION'
set -u
"$1/usr/bin/ondrix-roblox-bridge" > "$2/out.log" 2>&1 &
bridge=$!
for _ in $(seq 100); do
  xprop -name "Ondrix Roblox Bridge" _NET_WM_ICON 2>/dev/null | head -c 200 > "$2/icon.txt"
  grep -q "OAuth" "$2/out.log" && grep -q "Icon (" "$2/icon.txt" && break
  sleep 0.2
done
kill "$bridge"
SESSION
namespace=(unshare -n)
[ "$(id -u)" -eq 0 ] || namespace=(unshare -rn)
env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  "${namespace[@]}" sh -c 'ip link set lo up && exec "$@"' sh \
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/session.sh" "$root" "$work"

grep -q "^\[OAuth\] Public client .*: PKCE, no client secret" "$work/out.log" ||
  fail "the client ID from XDG_CONFIG_HOME was not read: $(cat "$work/out.log")"
grep -q "^\[Settings\] .*bridge.env can be read by other users" "$work/out.log" ||
  fail "no warning about the readable settings file: $(cat "$work/out.log")"
grep -q "Icon (64 x 64)" "$work/icon.txt" || fail "the window shows no icon: $(cat "$work/icon.txt")"
echo "package check: $deb holds the program, validates, starts with its icon and the user's settings"
