# The setup on Windows itself, as a user meets it: a silent install; the installed
# program against the fake Roblox: /status, a sign-in and an import whose record lands
# in the profile's history; a silent uninstall that closes the program, removes it and
# keeps the history. curl.exe is Windows' own.
# Usage: tests/windows/smoke_test.ps1 [build-windows]
param([string]$Build = "build-windows")
$ErrorActionPreference = "Stop"
$setup = Get-ChildItem "$Build\ondrix-roblox-bridge-*-win64-setup.exe" | Select-Object -First 1
if (-not $setup) { throw "no setup in $Build" }
$version = $setup.Name -replace '^ondrix-roblox-bridge-(.*)-win64-setup\.exe$', '$1'
$installed = Join-Path $env:ProgramFiles "Ondrix Roblox Bridge"
$work = New-Item -ItemType Directory -Force (Join-Path $env:RUNNER_TEMP "bridge-smoke")
$history = Join-Path $env:USERPROFILE ".ondrix\roblox-bridge\upload-history.json"

function Wait-Until([scriptblock]$Condition, [string]$What, [int]$Seconds = 30) {
  $deadline = (Get-Date).AddSeconds($Seconds)
  while (-not (& $Condition)) {
    if ((Get-Date) -gt $deadline) { throw "timed out: $What" }
    Start-Sleep -Milliseconds 200
  }
}
function Get-Status { try { curl.exe -s --max-time 2 http://127.0.0.1:5330/status } catch { "" } }

Write-Host "silent install"
$run = Start-Process $setup.FullName -ArgumentList "/S" -Wait -PassThru
if ($run.ExitCode -ne 0) { throw "the silent install ended with $($run.ExitCode)" }
foreach ($file in "bin\ondrix-roblox-bridge.exe", "bin\tcl86.dll", "bin\tk86.dll", "lib\tk8.6\tk.tcl", "Uninstall.exe") {
  if (-not (Test-Path (Join-Path $installed $file))) { throw "the install has no $file" }
}

Write-Host "fake Roblox"
New-Item -ItemType Directory -Force "$work\models" | Out-Null
[IO.File]::WriteAllText("$work\models\chair.glb", "glTF" + ("0" * 5000))
$fake = Start-Process "$Build\fake-roblox.exe" -PassThru -NoNewWindow `
  -ArgumentList "--port", "18443", "--ca-file", "`"$work\ca.pem`"", "--models", "`"$work\models`""
Wait-Until { Test-Path "$work\ca.pem" } "the fake Roblox did not start"

Write-Host "the installed program"
$env:ROBLOX_API_HOST = "https://127.0.0.1:18443"
$env:ROBLOX_CLIENT_ID = "1234567890123456789"
$env:ROBLOX_CLIENT_SECRET = "RBX-test-secret-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQR"
$env:BRIDGE_TEST_CA_FILE = "$work\ca.pem"
$bridge = Start-Process (Join-Path $installed "bin\ondrix-roblox-bridge.exe") -PassThru
Wait-Until { (Get-Status) -match '"status"' } "/status did not answer"
if ((Get-Status) -notmatch "`"version`":`"$version`"") { throw "/status: $(Get-Status)" }

Write-Host "sign in and import"
$auth = (curl.exe -s http://127.0.0.1:5330/roblox/authorize | ConvertFrom-Json).auth_url
if (-not $auth) { throw "no auth_url" }
# Windows' curl.exe checks revocation through Schannel, and the fake's certificates
# name no CRL or OCSP server: best effort, as the bridge itself does.
curl.exe -s -L --ssl-revoke-best-effort --cacert "$work\ca.pem" $auth -o NUL
if ((Get-Status) -notmatch '"connected":true') { throw "not connected after the sign-in: $(Get-Status)" }
$body = '{"modelUrl":"https://127.0.0.1:18443/models/chair.glb","format":"glb","displayName":"Chair"}'
Set-Content -Path "$work\import.json" -Value $body -NoNewline
$answer = curl.exe -s -H "Content-Type: application/json" --data-binary "@$work\import.json" http://127.0.0.1:5330/import
if ($answer -notmatch '"success": *true') { throw "import: $answer" }
if (-not (Test-Path $history)) { throw "no history file at $history" }
if ((Get-Content -Raw $history) -notmatch '"displayName": "Chair"') { throw "the history has no record of the import" }

Write-Host "silent uninstall, closing the program"
$run = Start-Process (Join-Path $installed "Uninstall.exe") -ArgumentList "/S" -Wait -PassThru
if ($run.ExitCode -ne 0) { throw "the silent uninstall ended with $($run.ExitCode)" }
Wait-Until { $bridge.HasExited } "the uninstall left the program running"
Wait-Until { -not (Test-Path (Join-Path $installed "bin\ondrix-roblox-bridge.exe")) } "the uninstall left the program"
if (-not (Test-Path $history)) { throw "the uninstall removed the history" }
Stop-Process -Id $fake.Id -ErrorAction SilentlyContinue
Write-Host "smoke test: passed"
