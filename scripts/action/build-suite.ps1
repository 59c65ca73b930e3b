# The action's step that builds the suite on a Windows runner, with the
# image's mingw-w64 and CMake, and installs it as $RUNNER_TEMP\native_zorl.
# Linked statically, so that the programs need no DLL of the toolchain that
# another folder on PATH could replace.
$ErrorActionPreference = 'Stop'
$mingw = 'C:\mingw64\bin'
$build = Join-Path $env:RUNNER_TEMP 'native_zorl-build'
$prefix = Join-Path $env:RUNNER_TEMP 'native_zorl'

function Invoke-Checked {
  & $args[0] $args[1..($args.Count - 1)]
  if ($LASTEXITCODE -ne 0) { throw "$($args[0]) ended with exit code $LASTEXITCODE" }
}

Invoke-Checked cmake -S $env:GITHUB_ACTION_PATH -B $build -G 'MinGW Makefiles' `
  "-DCMAKE_MAKE_PROGRAM=$mingw\mingw32-make.exe" "-DCMAKE_CXX_COMPILER=$mingw\g++.exe" `
  "-DCMAKE_RC_COMPILER=$mingw\windres.exe" '-DCMAKE_EXE_LINKER_FLAGS=-static' `
  -DCMAKE_BUILD_TYPE=Release -DNATIVE_ZORL_TESTS=OFF -DNATIVE_ZORL_SUITE_CTEST=OFF
Invoke-Checked cmake --build $build --target native_zorl zorl --parallel $env:NUMBER_OF_PROCESSORS
if (Test-Path $prefix) { Remove-Item -Recurse -Force $prefix }
Invoke-Checked cmake --install $build --prefix $prefix
