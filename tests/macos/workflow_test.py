#!/usr/bin/env python3
"""The macOS workflow runs the README's Mac commands, in order, on an arm64 runner and
keeps the disk image. Usage: workflow_test.py <.github/workflows/macos.yml>"""
import sys

import yaml

with open(sys.argv[1]) as f:
    workflow = yaml.safe_load(f)
failures = []
jobs = workflow.get("jobs", {})
if len(jobs) != 1:
    failures.append(f"expected one job, found {list(jobs)}")
job = next(iter(jobs.values()), {})
if job.get("runs-on") != "macos-14":  # Apple silicon
    failures.append(f"runs-on is {job.get('runs-on')!r}, not macos-14")
steps = job.get("steps", [])
runs = [step["run"].strip() for step in steps if "run" in step]
if runs != ["./scripts/setup-macos", "./scripts/test", "./scripts/package-macos"]:
    failures.append(f"the commands are {runs}")
uses = [step.get("uses", "") for step in steps]
if not uses or not uses[0].startswith("actions/checkout@"):
    failures.append("the first step does not check the sources out")
uploads = [step for step in steps if step.get("uses", "").startswith("actions/upload-artifact@")]
if len(uploads) != 1 or not str(uploads[0].get("with", {}).get("path", "")).endswith(".dmg"):
    failures.append("the disk image is not kept as an artifact")
elif steps.index(uploads[0]) < len(steps) - 1 or "if-no-files-found" not in uploads[0]["with"]:
    failures.append("the upload must come last and fail when there is no disk image")
# A trigger for every change and by hand.
triggers = workflow.get(True, workflow.get("on", {}))  # YAML 1.1 reads a bare `on` as true
for trigger in ("push", "pull_request", "workflow_dispatch"):
    if trigger not in (triggers or {}):
        failures.append(f"no {trigger} trigger")

for failure in failures:
    print(f"macos.yml: {failure}", file=sys.stderr)
sys.exit(1 if failures else 0)
