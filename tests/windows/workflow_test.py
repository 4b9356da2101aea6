#!/usr/bin/env python3
"""The Windows workflow: a Debian job cross-builds with scripts/ commands that CI itself
runs (.ci/run, or the scripts it calls) and keeps the setup, the suites and the fake
Roblox; a windows-latest job takes them and runs the suites and the smoke test from
tests/windows/. Usage: workflow_test.py <checkout>"""
import fnmatch
import os
import re
import shlex
import sys

import yaml

root = sys.argv[1]
with open(os.path.join(root, ".github/workflows/windows.yml")) as f:
    workflow = yaml.safe_load(f)
failures = []


def read(path):
    with open(os.path.join(root, path)) as f:
        return f.read()


jobs = workflow.get("jobs", {})
builds = [job for job in jobs.values() if job.get("runs-on") == "ubuntu-latest"]
natives = [job for job in jobs.values() if job.get("runs-on") == "windows-latest"]
if len(jobs) != 2 or len(builds) != 1 or len(natives) != 1:
    failures.append(f"expected one ubuntu-latest and one windows-latest job, found {list(jobs)}")
build = builds[0] if builds else {}
native = natives[0] if natives else {}
if not str(build.get("container", "")).startswith("debian:"):
    failures.append("the cross-build does not run in a Debian container (the scripts install Debian packages)")

# The cross-build's commands: scripts of this checkout, each run as CI runs it.
ci = read(".ci/run")
ci_scripts = re.findall(r"^\./scripts/([\w-]+)", ci, re.M)
called_by_ci = ci + "".join(read(f"scripts/{name}") for name in ci_scripts if os.path.exists(os.path.join(root, "scripts", name)))
build_steps = build.get("steps", [])
runs = [step["run"].strip() for step in build_steps if "run" in step]
if not runs:
    failures.append("the cross-build runs no command")
for run in runs:
    words = shlex.split(run)
    script = words[0] if words else ""
    if not re.fullmatch(r"\./scripts/[\w-]+", script) or not os.access(os.path.join(root, script), os.X_OK):
        failures.append(f"cross-build step {run!r} is not a script of scripts/")
    elif run not in called_by_ci:
        failures.append(f"cross-build step {run!r} is not a command CI runs")
if "./scripts/package-windows" not in runs:
    failures.append("the cross-build does not make the setup with scripts/package-windows")
if not any("-DBRIDGE_BUILD_TESTS=ON" in run for run in runs):
    failures.append("the cross-build does not build the test suites")

uploads = [s for s in build_steps if s.get("uses", "").startswith("actions/upload-artifact@")]
paths = str(uploads[0].get("with", {}).get("path", "")).split() if len(uploads) == 1 else []
for wanted in ("-win64-setup.exe", "fake-roblox.exe", "server_tests.exe", "window_tests.exe"):
    if not any(path.endswith(wanted) for path in paths):
        failures.append(f"the cross-build keeps no {wanted}")
if uploads and "if-no-files-found" not in uploads[0].get("with", {}):
    failures.append("the upload must fail when a file is missing")
artifact = uploads[0].get("with", {}).get("name") if uploads else None

# The Windows job: after the build, on its artifact, the suites then the smoke test.
needs = native.get("needs", [])
needs = [needs] if isinstance(needs, str) else needs
build_name = next((name for name, job in jobs.items() if job is build), None)
if build_name not in needs:
    failures.append("the Windows job does not wait for the cross-build")
native_steps = native.get("steps", [])
downloads = [s for s in native_steps if s.get("uses", "").startswith("actions/download-artifact@")]
if len(downloads) != 1 or downloads[0].get("with", {}).get("name") != artifact:
    failures.append("the Windows job does not download the cross-build's artifact")
scripts = []
for step in native_steps:
    if "run" not in step:
        continue
    if step.get("shell") != "pwsh":
        failures.append(f"Windows step {step['run']!r} is not PowerShell")
    match = re.match(r"\./(tests/windows/[\w-]+\.ps1)\b", step["run"].strip())
    if not match or not os.path.exists(os.path.join(root, match.group(1))):
        failures.append(f"Windows step {step['run']!r} runs no script of tests/windows/")
    else:
        scripts.append(match.group(1))
if scripts != ["tests/windows/native_suites.ps1", "tests/windows/smoke_test.ps1"]:
    failures.append(f"the Windows job runs {scripts}, not the suites and then the smoke test")
else:
    suites = read(scripts[0])
    for suite in ("server_tests", "window_tests"):
        if suite not in suites:
            failures.append(f"{scripts[0]} does not run {suite}")
    smoke = read(scripts[1])
    for wanted in ("/S", "/status", "/roblox/authorize", "/import", "upload-history.json", "Uninstall.exe"):
        if wanted not in smoke:
            failures.append(f"{scripts[1]} lacks {wanted}")

# The checkout on the runner is Git for Windows', which writes text files with CRLF
# unless .gitattributes says otherwise; the files the suites compare byte for byte
# (the history's golden files) must come out as they are stored.
attributes = read(".gitattributes") if os.path.exists(os.path.join(root, ".gitattributes")) else ""
golden_folder = "tests/server/history/golden"
for name in sorted(os.listdir(os.path.join(root, golden_folder))):
    path = f"{golden_folder}/{name}"
    kept = False
    for line in attributes.splitlines():
        words = line.split()
        if words and not words[0].startswith("#") and fnmatch.fnmatch(path, words[0]):
            kept = "eol=lf" in words[1:] or "-text" in words[1:] or "binary" in words[1:]
    if not kept:
        failures.append(f"{path} is not kept with LF line endings by .gitattributes (a Windows checkout gives CRLF)")

triggers = workflow.get(True, workflow.get("on", {}))  # YAML 1.1 reads a bare `on` as true
for trigger in ("push", "pull_request", "workflow_dispatch"):
    if trigger not in (triggers or {}):
        failures.append(f"no {trigger} trigger")

for failure in failures:
    print(f"windows.yml: {failure}", file=sys.stderr)
sys.exit(1 if failures else 0)
