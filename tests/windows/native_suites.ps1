# The service and window suites on Windows itself. They were cross-built in a Debian
# container and name their source and build folders as Wine sees them, "Z:" and the
# container's path; Z: is made to hold this checkout at that path (a junction), with
# build-windows as the workflow downloaded it.
# Usage: tests/windows/native_suites.ps1 -ContainerWorkspace /__w/<repo>/<repo>
param([Parameter(Mandatory = $true)][string]$ContainerWorkspace)
$ErrorActionPreference = "Stop"
$checkout = (Get-Location).Path
$drive = Join-Path $env:RUNNER_TEMP "z-drive"
$link = Join-Path $drive ($ContainerWorkspace.TrimStart("/") -replace "/", "\")
New-Item -ItemType Directory -Force (Split-Path $link) | Out-Null
New-Item -ItemType Junction -Path $link -Target $checkout | Out-Null
subst Z: $drive
if ($LASTEXITCODE -ne 0) { throw "cannot make the Z: drive" }

# Tcl's and Tk's DLLs and script folders from the install tree.
$tree = Get-ChildItem "build-windows\_CPack_Packages\win64\NSIS" -Directory | Select-Object -First 1
$env:PATH = "$($tree.FullName)\bin;$env:PATH"
$env:TCL_LIBRARY = "$($tree.FullName)\lib\tcl8.6"
$env:TK_LIBRARY = "$($tree.FullName)\lib\tk8.6"

$failed = @()
foreach ($suite in "server_tests", "window_tests") {
  Write-Host "== $suite on Windows"
  & "build-windows\tests\$suite.exe" --gtest_color=no
  if ($LASTEXITCODE -ne 0) { $failed += $suite }
}
subst Z: /D
if ($failed.Count -gt 0) { throw "failed on Windows: $($failed -join ', ')" }
