#!/usr/bin/env bash
# scripts/check-pe.sh against programs made to fail it: tests/pe/imports_probe.cpp built for
# i686 (PE32) and x86_64 (PE32+) with the toolchains' compilers, once with imports that Windows XP
# SP2 lacks and a Vista subsystem version, once without. Each Vista function must be refused by
# name, the XP functions beside them never, and the clean build must pass both XP checks.
# Usage: tests/pe/check_pe_test.sh   (after scripts/deps.sh windows)
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

refused=(kernel32.dll:GetTickCount64 kernel32.dll:AcquireSRWLockExclusive kernel32.dll:TryAcquireSRWLockShared
  kernel32.dll:SleepConditionVariableCS kernel32.dll:WakeAllConditionVariable kernel32.dll:InitOnceExecuteOnce
  kernel32.dll:CreateSymbolicLinkW kernel32.dll:GetFinalPathNameByHandleW kernel32.dll:GetLocaleInfoEx
  kernel32.dll:CompareStringEx kernel32.dll:FlsAlloc kernel32.dll:K32GetModuleFileNameExW
  user32.dll:SetProcessDPIAware shell32.dll:SHGetKnownFolderPath)
accepted=(AddVectoredExceptionHandler EncodePointer GetTickCount InitializeCriticalSection SetDllDirectoryW
  GetLayeredWindowAttributes ShellExecuteA BitBlt)

passed=0 failed=0
expect() {
  local what=$1 out=$2 line=$3 want=$4
  if grep -qF -- "$line" "$out"; then found=yes; else found=no; fi
  if [ "$found" = "$want" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what: expected '$line' to be $([ "$want" = yes ] && echo present || echo absent):"
    sed 's/^/    /' "$out"
  fi
}

# arch  check-pe option  subsystem ceiling
for row in "i686 - 5.1" "x86_64 --pe32plus 5.2"; do
  read -r arch option ceiling <<<"$row"
  options=()
  [ "$option" = - ] || options=("$option")
  cxx=$arch-w64-mingw32-g++-win32
  for kind in newer xp; do
    exe=$work/$arch-$kind.exe out=$work/$arch-$kind.log
    flags=()
    # shellcheck disable=SC2054  # one linker option, commas and all
    [ "$kind" = newer ] && flags=(-DNEWER -Wl,--major-subsystem-version,6,--minor-subsystem-version,0)
    "$cxx" -O0 -mwindows ${flags[@]+"${flags[@]}"} tests/pe/imports_probe.cpp -o "$exe" -lshell32 -lpsapi
    status=0
    scripts/check-pe.sh ${options[@]+"${options[@]}"} "$exe" >"$out" 2>&1 || status=$?
    if [ "$status" = 1 ]; then passed=$((passed + 1)); else
      failed=$((failed + 1)); echo "FAILED: $arch $kind: check-pe.sh ended with $status, not 1 (the probe has no resources)"
    fi
    for fn in "${accepted[@]}"; do
      expect "$arch $kind: $fn" "$out" " $fn, which Windows XP SP2 lacks" no
    done
    if [ "$kind" = newer ]; then
      for import in "${refused[@]}"; do
        expect "$arch $kind: ${import#*:}" "$out" "FAIL  imports ${import%%:*} ${import#*:}, which Windows XP SP2 lacks" yes
      done
      expect "$arch $kind: subsystem" "$out" "FAIL  subsystem version at most $ceiling, so that Windows XP loads it (got 6.0)" yes
    else
      expect "$arch $kind: imports" "$out" "ok    no import that Windows XP SP2 lacks" yes
      expect "$arch $kind: subsystem" "$out" "ok    subsystem version at most $ceiling" yes
    fi
  done
done

echo "check-pe: $passed passed, $failed failed"
[ "$failed" = 0 ]
