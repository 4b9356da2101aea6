#!/usr/bin/env bash
# The Mac icon made from resources/icon.ico by scripts/make-icns (here with icnsutils'
# png2icns, on a Mac with iconutil): it must hold each size from 16 to 1024 px.
# Usage: tests/macos/icns_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
./scripts/make-icns resources/icon.ico "$work/icon.icns"
listing=$(icns2png -l "$work/icon.icns")
status=0
for size in 16 32 128 256 512 1024; do
  grep -q " ${size}x${size} 32-bit icon" <<<"$listing" || { echo "icon.icns lacks a ${size}x${size} image" >&2; status=1; }
done
# The images really are that large: the biggest one, taken out again.
icns2png -x -s 1024 -o "$work" "$work/icon.icns" >/dev/null
png=$(ls "$work"/*1024x1024*.png)
[ "$(file -b "$png" | grep -o '1024 x 1024')" = "1024 x 1024" ] || { echo "the 1024 px image is $(file -b "$png")" >&2; status=1; }
exit $status
