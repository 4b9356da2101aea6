# Sourced by the benchmarks that measure the bridge on its own, without the fake Roblox:
# starts $binary with $work as its home in a process group of its own (xvfb-run, Xvfb
# and the bridge) and ends that group whole.

# Sets bridge_group, and bridge_pid: the member of the group that runs the binary.
start_bare_bridge() {
  HOME="$work" setsid xvfb-run -a "$binary" >/dev/null 2>&1 &
  bridge_group=$!
  for _ in $(seq 100); do curl -sf http://127.0.0.1:5330/status >/dev/null && break; sleep 0.1; done
  bridge_pid=$(pgrep -g "$bridge_group" -f "^$binary" | head -n1 || true)
}
stop_bare_bridge() {
  [ -n "${bridge_group:-}" ] || return 0
  kill -- -"$bridge_group" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 -- -"$bridge_group" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- -"$bridge_group" 2>/dev/null || true
}
