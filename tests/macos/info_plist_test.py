#!/usr/bin/env python3
"""The bundle's Info.plist as CMake renders it from resources/macos/Info.plist.in: a
valid property list with the keys macOS reads, of the right types, and the project's
version. Usage: info_plist_test.py <rendered Info.plist> <project version>"""
import plistlib
import sys

path, version = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    text = f.read()
failures = []
if b"@" in text or b"${" in text:
    failures.append("a placeholder was left unfilled")
plist = plistlib.loads(text, fmt=plistlib.FMT_XML)

expected = {
    "CFBundleIdentifier": "ai.ondrix.roblox-bridge",
    "CFBundleName": "Ondrix Roblox Bridge",
    "CFBundleDisplayName": "Ondrix Roblox Bridge",
    "CFBundleExecutable": "Ondrix Roblox Bridge",  # the bundle's binary: the target's output name
    "CFBundlePackageType": "APPL",
    "CFBundleShortVersionString": version,
    "CFBundleVersion": version,
    "CFBundleIconFile": "ondrix-roblox-bridge.icns",
    "LSMinimumSystemVersion": "11.0",
    "NSHighResolutionCapable": True,
}
for key, value in expected.items():
    if key not in plist:
        failures.append(f"{key} is missing")
    elif type(plist[key]) is not type(value) or plist[key] != value:
        failures.append(f"{key} is {plist[key]!r}, not {value!r}")
copyright_line = plist.get("NSHumanReadableCopyright", "")
if not isinstance(copyright_line, str) or "Ondrix" not in copyright_line or "©" not in copyright_line:
    failures.append(f"NSHumanReadableCopyright is {copyright_line!r}")
# Three dot-separated whole numbers, as Apple asks of both version keys.
parts = version.split(".")
if len(parts) != 3 or not all(p.isdigit() for p in parts):
    failures.append(f"the project version {version!r} is no macOS bundle version")

for failure in failures:
    print(f"Info.plist: {failure}", file=sys.stderr)
sys.exit(1 if failures else 0)
