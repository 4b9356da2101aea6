#!/usr/bin/env bash
# scripts/sign-windows on its own: a folder's programs and DLLs are each signed with
# SHA-256 and time-stamped by the given server; with no time-stamp server answering, the
# run fails and leaves the file as it was (never a signature that lapses with the
# certificate). Takes BRIDGE_SIGN_PFX, BRIDGE_SIGN_PASSWORD and BRIDGE_SIGN_TIMESTAMP_URL
# from scripts/test-windows, and the folder with cert.pem and tsa/tsa.pem.
# Usage: tests/windows/sign_test.sh <signing-folder>
set -euo pipefail
cd "$(dirname "$0")/../.."
signing=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "sign test: FAILED: $*"; exit 1; }
deps=$(./scripts/windows-deps | tail -n 1)
mkdir -p "$work/folder/sub"
cp "$deps/bin/zlib1.dll" "$work/folder/sub/a.dll"
cp "$deps/bin/tclsh86.exe" "$work/folder/b.exe"
echo 'not a program' > "$work/folder/readme.txt"

./scripts/sign-windows "$work/folder" 2>/dev/null || fail "signing a folder failed"
for file in sub/a.dll b.exe; do
  osslsigncode verify -CAfile "$signing/cert.pem" -TSA-CAfile "$signing/tsa/tsa.pem" -in "$work/folder/$file" \
    > "$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "$file does not verify"; }
  grep -q "Timestamp Server Signature verification: ok" "$work/verify.log" || fail "$file is not time-stamped"
done
grep -q '^not a program$' "$work/folder/readme.txt" || fail "a file that is no program was changed"

cp "$deps/bin/zlib1.dll" "$work/unsigned.dll"
cp "$work/unsigned.dll" "$work/original.dll"
# A port nothing listens on: loopback, taken and let go again.
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
if BRIDGE_SIGN_TIMESTAMP_URL="http://127.0.0.1:$closed_port" ./scripts/sign-windows "$work/unsigned.dll" \
  2> "$work/error.log"; then
  fail "signing without a reachable time-stamp server succeeded"
fi
grep -q "time stamp" "$work/error.log" || fail "the failure does not say why: $(cat "$work/error.log")"
cmp -s "$work/unsigned.dll" "$work/original.dll" || fail "the failed run changed the file"
echo "sign test: passed"
