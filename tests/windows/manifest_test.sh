#!/usr/bin/env bash
# The application manifest of each Windows program, read back from the built
# executable (resource type 24, RT_MANIFEST, id 1) with wrestool of Debian's
# icoutils, is exactly this document: long paths, UTF-8 as the code page, and
# Windows 10 and 11 as the systems it was written for.
#
#   manifest_test.sh PROGRAM.exe...
set -euo pipefail
if ! command -v wrestool >/dev/null; then
  echo "error: wrestool is missing (Debian's icoutils: scripts/ensure-packages icoutils)" >&2
  exit 1
fi
expected='<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>
      <activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>
    </windowsSettings>
  </application>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <!-- Windows 10 and 11 -->
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
    </application>
  </compatibility>
</assembly>'
failures=0
for program in "$@"; do
  # The one manifest, and nothing appended to it: the file ends in one line break.
  listed=$(wrestool -l -t 24 "$program" | sed 's/ \[offset=.*//')
  actual=$(wrestool -x --raw -t 24 -n 1 "$program"; echo .)
  if [[ $listed == "--type=24 --name=1 --language=1033" && $actual == "$expected"$'\n.' ]]; then
    echo "ok   ${program##*/}"
  else
    printf 'FAIL %s\n  resources: %s\n  manifest:\n%s\n' "${program##*/}" "$listed" "${actual%.}" >&2
    failures=$((failures + 1))
  fi
done
exit $((failures != 0))
