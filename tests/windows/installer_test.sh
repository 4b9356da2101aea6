#!/usr/bin/env bash
# The Windows installer as a user meets it, under Wine, in a fresh prefix:
# - a silent install with the start at sign-in, its files (DLLs without debug sections),
#   the package's bridge.env (when BRIDGE_TEST_CLIENT_ID names the client ID it was made
#   with), Start Menu entry, uninstall entry (values by type) and the signatures of the
#   setup and of every program and DLL it installs, each time-stamped (when
#   BRIDGE_TEST_SIGN_CERT and BRIDGE_TEST_TSA_CERT name the certificates it was signed
#   and time-stamped with);
# - the installed program against the fake Roblox with a profile folder outside the ANSI
#   code page: /status, the window, a sign-in and an import that writes the history
#   (CRLF) into that profile, and a CRLF log;
# - a silent reinstall over the running program, made to look older and changed: while
#   the program cannot close, setup fails and changes nothing; then it closes the program
#   and afterwards every file is the new version's, the administrator's bridge.env kept;
# - an interactive setup (keys through xdotool): Cancel at the upgrade question, on the
#   first page, and when told the program runs (after the last page); Return at the
#   question about an older version is Cancel;
# - a silent uninstall while the program runs: it fails and changes nothing while the
#   program cannot close, else closes it and removes the program, its entries and the
#   start at sign-in, and keeps the history and the administrator's bridge.env; run in
#   place (_?=) it ends with 0 and its own file goes at the next start.
# "Cannot close" is the program stopped (SIGSTOP): it holds its mark and answers nothing.
# Run by scripts/test-windows inside its private network namespace, on a display.
# Usage: tests/windows/installer_test.sh <build-windows-dir>
set -euo pipefail
build="$(cd "$1" && pwd)"
version=$(sed -n 's/.*BRIDGE_VERSION = "\(.*\)";/\1/p' "$build/generated/bridge_version.hpp")
setup="$build/ondrix-roblox-bridge-${version}-win64-setup.exe"
# What the setup packed (and signed): an install holds exactly these files.
staged="$build/_CPack_Packages/win64/NSIS/ondrix-roblox-bridge-${version}-win64-setup"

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
  for pid in "${pids[@]}"; do
    kill -CONT "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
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

# The exit code of a command, without ending the test.
exit_code() {
  local rc=0
  "$@" || rc=$?
  echo "$rc"
}

wineboot --init >/dev/null 2>&1
program_files=$(winepath -u 'C:\Program Files')
installed="$program_files/Ondrix Roblox Bridge"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OndrixRobloxBridge'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# "<name> <type> <data>" of one registry value; nothing when it is missing.
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *\(REG_[A-Z_]*\) *\(.*\)$/$2 \1 \2/p"
}
reg_key_exists() { wine reg query "$1" >/dev/null 2>&1; }

# Checksums of every file of the install but those the install writes itself, and of
# the setup's files but bridge.env (an administrator's may take its place).
install_sums() {
  (cd "$installed" && find . -type f ! -name Uninstall.exe ! -name bridge.env -print0 | sort -z |
    xargs -0 sha256sum)
}
staged_sums() {
  (cd "$staged" && find . -type f ! -name bridge.env -print0 | sort -z | xargs -0 sha256sum)
}

start_menu_entry() { find "$WINEPREFIX/drive_c" -iname 'Ondrix Roblox Bridge.lnk' | grep -q .; }

program_pid=""
start_program() {
  ROBLOX_API_HOST=https://127.0.0.1:18443 ROBLOX_CLIENT_ID=1234567890123456789 \
    ROBLOX_CLIENT_SECRET=RBX-test-secret-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQR \
    BRIDGE_TEST_CA_FILE='Z:'"$work/ca.pem" \
    wine "$installed/bin/ondrix-roblox-bridge.exe" >> "$work/bridge.log" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
  local status=""
  for _ in $(seq 150); do
    status=$(curl -s --max-time 2 http://127.0.0.1:5330/status || true)
    [ -n "$status" ] && break
    sleep 0.2
  done
  echo "$status" | grep -q "\"version\":\"$version\"" || fail "/status did not answer with version $version: $status"
  # The mark comes before the window; the window is what the setup asks to close.
  for _ in $(seq 50); do
    xwininfo -root -tree 2>/dev/null | grep -qF '"Ondrix Roblox Bridge"' && return 0
    sleep 0.2
  done
  fail "no window titled Ondrix Roblox Bridge"
}

wait_ended() {  # pid
  for _ in $(seq 150); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.2
  done
  return 1
}

if [ -n "${BRIDGE_TEST_SIGN_CERT:-}" ]; then
  verify() {
    osslsigncode verify -CAfile "$BRIDGE_TEST_SIGN_CERT" -TSA-CAfile "$BRIDGE_TEST_TSA_CERT" -in "$1" \
      > "$work/verify.log" 2>&1 ||
      { cat "$work/verify.log"; fail "the signature of $(basename "$1") does not verify"; }
    grep -qi 'digest algorithm *: *sha256' "$work/verify.log" || fail "$(basename "$1") is not signed with SHA-256"
    grep -q 'Timestamp Server Signature verification: ok' "$work/verify.log" ||
      fail "$(basename "$1") is not time-stamped"
  }
  step "the setup is signed"
  verify "$setup"
fi

step "silent install, starting at sign-in"
rc=$(exit_code wine "$setup" /S /AUTOSTART=1)
[ "$rc" -eq 0 ] || fail "the silent install ended with $rc"
for file in bin/ondrix-roblox-bridge.exe bin/tcl86.dll bin/tk86.dll bin/zlib1.dll lib/tcl8.6/init.tcl lib/tk8.6/tk.tcl \
  share/ondrix-roblox-bridge/icon.ico Uninstall.exe; do
  [ -f "$installed/$file" ] || fail "the install has no $file"
done
diff <(staged_sums) <(install_sums) ||
  fail "the install's files differ from the setup's"
start_menu_entry || fail "no Start Menu entry"
if [ -n "${BRIDGE_TEST_SIGN_CERT:-}" ]; then
  step "every installed program and DLL is signed and time-stamped"
  pe_files=$(cd "$installed" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort)
  for file in ./Uninstall.exe ./bin/ondrix-roblox-bridge.exe ./bin/tcl86.dll ./bin/tk86.dll ./bin/zlib1.dll; do
    grep -qxF "$file" <<<"$pe_files" || fail "no $file among the installed programs and DLLs: $pe_files"
  done
  while IFS= read -r file; do verify "$installed/$file"; done <<<"$pe_files"
fi
for dll in tcl86.dll tk86.dll; do
  ! x86_64-w64-mingw32-objdump -h "$installed/bin/$dll" | grep -q '\.debug_' || fail "$dll keeps debug sections"
done
if [ -n "${BRIDGE_TEST_CLIENT_ID:-}" ]; then
  step "the package's bridge.env names the client"
  settings="$installed/share/ondrix-roblox-bridge/bridge.env"
  grep -qx "ROBLOX_CLIENT_ID=$BRIDGE_TEST_CLIENT_ID" <(tr -d '\r' < "$settings") ||
    fail "the package's bridge.env: $(cat "$settings" 2>/dev/null)"
  ! grep -q ROBLOX_CLIENT_SECRET "$settings" || fail "the package's bridge.env holds a secret it was not given"
fi

step "the uninstall entry, by type"
install_dir='C:\Program Files\Ondrix Roblox Bridge'
expected=(
  "DisplayName REG_SZ Ondrix Roblox Bridge"
  "DisplayVersion REG_SZ $version"
  "Publisher REG_SZ Ondrix"
  "InstallLocation REG_SZ $install_dir"
  "UninstallString REG_SZ \"$install_dir\\Uninstall.exe\""
  "QuietUninstallString REG_SZ \"$install_dir\\Uninstall.exe\" /S"
  "DisplayIcon REG_SZ $install_dir\\bin\\ondrix-roblox-bridge.exe"
  "NoModify REG_DWORD 0x1"
  "NoRepair REG_DWORD 0x1"
  "HelpLink REG_SZ https://ondrix.ai"
  "VersionMajor REG_DWORD $(printf '0x%x' "${version%%.*}")"
  "VersionMinor REG_DWORD $(printf '0x%x' "$(cut -d. -f2 <<<"$version")")"
)
for line in "${expected[@]}"; do
  name=${line%% *}
  [ "$(reg_value "$uninstall_key" "$name")" = "$line" ] ||
    fail "uninstall entry: wanted '$line', found '$(reg_value "$uninstall_key" "$name")'"
done
[[ "$(reg_value "$uninstall_key" InstallDate)" =~ ^InstallDate\ REG_SZ\ $(date +%Y%m%d)$ ]] ||
  fail "InstallDate: '$(reg_value "$uninstall_key" InstallDate)'"
size=$(reg_value "$uninstall_key" EstimatedSize)
[[ "$size" =~ ^EstimatedSize\ REG_DWORD\ 0x([0-9a-f]+)$ ]] || fail "EstimatedSize: '$size'"
installed_kb=$(du -sk "$installed" | cut -f1)
size_kb=$((16#${BASH_REMATCH[1]}))
# The same size, give or take the file system's rounding of every file.
[ "$size_kb" -gt $((installed_kb / 2)) ] && [ "$size_kb" -le "$installed_kb" ] ||
  fail "EstimatedSize is $size_kb KB for an install of $installed_kb KB"
echo "installer test: EstimatedSize $size_kb KB"
[ "$(reg_value "$run_key" OndrixRobloxBridge)" = "OndrixRobloxBridge REG_SZ \"$install_dir\\bin\\ondrix-roblox-bridge.exe\"" ] ||
  fail "no start at sign-in: '$(reg_value "$run_key" OndrixRobloxBridge)'"

profile=$(winepath -u "C:\\users\\$user_name")
[ -d "$profile" ] || fail "Wine made no profile folder $profile"

step "fake Roblox"
mkdir -p "$work/models"
printf 'glTF%05000d' 7 > "$work/models/chair.glb"
wine "$build/fake-roblox.exe" --port 18443 --ca-file 'Z:'"$work/ca.pem" --models 'Z:'"$work/models" \
  > "$work/fake.log" 2>&1 &
fake_pid=$!
pids+=("$fake_pid")
for _ in $(seq 100); do [ -s "$work/ca.pem" ] && break; sleep 0.2; done
[ -s "$work/ca.pem" ] || fail "the fake Roblox did not start"

step "start the installed program, its window on screen"
start_program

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
log_file=$(find "$profile" -path '*ondrix-roblox-bridge/logs/bridge.log' | head -n 1)
[ -n "$log_file" ] || fail "no log file under $profile"
[ "$(grep -c $'\r$' "$log_file")" -eq "$(wc -l < "$log_file")" ] || fail "the log's lines do not all end in CRLF"

step "make the install an older, different one"
wine reg add "$uninstall_key" /v DisplayVersion /t REG_SZ /d 0.0.9 /f >/dev/null 2>&1
# Changed files (trailing bytes do not stop a program or DLL from loading), a file the
# new version does not have, and an administrator's settings file.
printf 'older build' >> "$installed/bin/ondrix-roblox-bridge.exe"
printf 'older build' >> "$installed/bin/tk86.dll"
echo '# only in the older version' > "$installed/lib/tk8.6/older-only.tcl"
echo 'FRONTEND_URL=https://admin.example' > "$installed/share/ondrix-roblox-bridge/bridge.env"
older_sums=$(install_sums)
older_unchanged() {  # what
  [ "$(install_sums)" = "$older_sums" ] || fail "$1 changed the older install's files"
  [ -f "$installed/share/ondrix-roblox-bridge/bridge.env" ] || fail "$1 removed the administrator's bridge.env"
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = "DisplayVersion REG_SZ 0.0.9" ] ||
    fail "$1 changed the uninstall entry: $(reg_value "$uninstall_key" DisplayVersion)"
  start_menu_entry || fail "$1 removed the Start Menu entry"
  [ ! -e "$installed/.previous-install" ] || fail "$1 left .previous-install"
}

step "silent reinstall while the program cannot close: fails, changes nothing"
kill -STOP "$program_pid"
rc=$(exit_code wine "$setup" /S)
[ "$rc" -ne 0 ] || fail "the silent reinstall over a program that did not close ended with 0"
older_unchanged "the failed reinstall"
kill -CONT "$program_pid"
# It reads the close request it was sent now; the older install still starts.
wait_ended "$program_pid" || fail "the program did not close when asked"
start_program
older_unchanged "starting the older install"

step "interactive setup: Cancel at the upgrade question, on the first page, at the running program"
# Keys reach Wine's windows through a window manager.
openbox > /dev/null 2>&1 &
wm_pid=$!
pids+=("$wm_pid")
dialog_key() {  # keys...: sent to the setup's window (or its question) once it shows
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "Ondrix Roblox Bridge $version Setup" 2>/dev/null | tail -n 1 || true)
    [ -n "$id" ] && break
    sleep 0.2
  done
  [ -n "$id" ] || return 1
  sleep 1
  xdotool windowactivate --sync "$id" && xdotool key --clearmodifiers "$@"
}
interactive_setup() {  # what, then one dialog_key argument per step
  local what=$1
  shift
  wine "$setup" > /dev/null 2>&1 &
  local setup_pid=$!
  for key in "$@"; do
    dialog_key "$key" || fail "$what: no setup window for the key $key"
    sleep 2
  done
  wait_ended "$setup_pid" || fail "$what: the setup did not end"
  older_unchanged "$what"
  kill -0 "$program_pid" || fail "$what: the setup ended the running program"
}
# Escape is Cancel; Return the default button (OK, Next, Install, Yes).
interactive_setup "Cancel at the upgrade question" Escape
interactive_setup "Cancel on the first page" Return Escape Return
interactive_setup "Cancel when told the program runs" Return Return Return Escape Escape
# An installed version newer than this setup: the question's default button is Cancel.
wine reg add "$uninstall_key" /v DisplayVersion /t REG_SZ /d 99.0.0 /f >/dev/null 2>&1
wine "$setup" > /dev/null 2>&1 &
setup_pid=$!
dialog_key Return || fail "no question about the older version"
wait_ended "$setup_pid" || fail "Return at the question about the older version did not end the setup"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "DisplayVersion REG_SZ 99.0.0" ] ||
  fail "Return at the question about the older version went on: $(reg_value "$uninstall_key" DisplayVersion)"
wine reg add "$uninstall_key" /v DisplayVersion /t REG_SZ /d 0.0.9 /f >/dev/null 2>&1
older_unchanged "Return at the question about the older version"
kill "$wm_pid"

step "silent reinstall closes the running program; every file is then the new version's"
rc=$(exit_code wine "$setup" /S)
[ "$rc" -eq 0 ] || fail "the silent reinstall ended with $rc"
wait_ended "$program_pid" || fail "the reinstall left the program running"
diff <(staged_sums) <(install_sums) ||
  fail "after the reinstall the install's files are not the new version's"
grep -q 'admin.example' "$installed/share/ondrix-roblox-bridge/bridge.env" ||
  fail "the reinstall lost the administrator's bridge.env"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "DisplayVersion REG_SZ $version" ] || fail "DisplayVersion not updated"
start_menu_entry || fail "the reinstall removed the Start Menu entry"
[ ! -e "$installed/.previous-install" ] || fail "the reinstall left .previous-install"
[ -n "$(reg_value "$run_key" OndrixRobloxBridge)" ] || fail "the reinstall dropped the start at sign-in"

step "silent uninstall while the program cannot close: fails, changes nothing"
start_program
kill "$fake_pid" 2>/dev/null || true
kill -STOP "$program_pid"
before=$(install_sums)
# Run in place (_?=) so that its exit code is the uninstaller's own; NSIS reads _?= only
# unquoted, so the folder goes by its short name (Wine quotes arguments with spaces).
short_dir=$(winepath -s "$install_dir" | tr -d '\r')
rc=$(exit_code wine "$installed/Uninstall.exe" /S "_?=$short_dir")
[ "$rc" -ne 0 ] || fail "the uninstall of a program that did not close ended with 0"
[ "$(install_sums)" = "$before" ] || fail "the failed uninstall removed files"
reg_key_exists "$uninstall_key" || fail "the failed uninstall removed the uninstall entry"
start_menu_entry || fail "the failed uninstall removed the Start Menu entry"
kill -CONT "$program_pid"
wait_ended "$program_pid" || fail "the program did not close when asked"

step "silent uninstall while the program runs"
start_program
wine "$installed/Uninstall.exe" /S
wait_ended "$program_pid" || fail "the uninstall left the program running"
timeout 60 wineserver -w || true  # the uninstaller removes itself from a copy it starts
sleep 1
# All but the administrator's settings, which stay as settings do.
left=$(cd "$installed" && find . -type f)
[ "$left" = "./share/ondrix-roblox-bridge/bridge.env" ] || fail "the uninstall left: $left"
[ -f "$history" ] || fail "the uninstall removed the user's history"
! reg_key_exists "$uninstall_key" || fail "the uninstall left its entry"
! reg_key_exists 'HKLM\Software\Ondrix' || fail "the uninstall left HKLM\\Software\\Ondrix"
[ -z "$(reg_value "$run_key" OndrixRobloxBridge)" ] || fail "the uninstall left the start at sign-in"
! start_menu_entry || fail "the uninstall left the Start Menu entry"

step "silent uninstall run in place (_?=): exit code 0; its own file goes at the next start"
rc=$(exit_code wine "$setup" /S)
[ "$rc" -eq 0 ] || fail "the setup before the uninstall in place ended with $rc"
rc=$(exit_code wine "$installed/Uninstall.exe" /S "_?=$short_dir")
[ "$rc" -eq 0 ] || fail "the uninstall in place ended with $rc"
left=$(cd "$installed" && find . -type f | sort | paste -sd ' ' -)
[ "$left" = "./Uninstall.exe ./share/ondrix-roblox-bridge/bridge.env" ] || fail "the uninstall in place left: $left"
! reg_key_exists "$uninstall_key" || fail "the uninstall in place left its entry"
wineboot --restart >/dev/null 2>&1
[ ! -e "$installed/Uninstall.exe" ] || fail "the uninstaller's own file stayed after a restart"
echo "installer test: passed"
