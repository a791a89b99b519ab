#!/usr/bin/env bash
# Checks that a Linux launcher binary runs on the systems the medium is made for: an x86-64 ELF
# program whose versioned C library symbols are no newer than the given glibc (default 2.36,
# Debian 12's), and whose shared libraries are all ones that medium/autorun.sh can name to a user
# who lacks them.
# Usage: scripts/check-linux-launcher.sh BINARY [--glibc-max X.Y]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

binary="" max=2.36
while [ $# -gt 0 ]; do
  case $1 in
    --glibc-max) max=${2:?--glibc-max needs a version}; shift 2 ;;
    *) binary=$1; shift ;;
  esac
done
[ -n "$binary" ] || { echo "usage: check-linux-launcher.sh BINARY [--glibc-max X.Y]" >&2; exit 2; }
[ -f "$binary" ] || { echo "check-linux-launcher.sh: $binary: no such file" >&2; exit 2; }

fail=0
header=$(readelf -h "$binary" 2>&1) || { echo "check-linux-launcher.sh: $binary is not an ELF file" >&2; exit 1; }
if ! grep -q 'Class:[[:space:]]*ELF64' <<<"$header" || ! grep -q 'Machine:[[:space:]]*Advanced Micro Devices X86-64' <<<"$header"; then
  echo "check-linux-launcher.sh: $binary is not an x86-64 program" >&2
  exit 1
fi

# "A newer than B" for dotted versions.
newer() { [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n1)" = "$1" ]; }

# Versions the program needs from glibc's libraries, from its version-needs section.
needs=$(readelf -V -W "$binary" | sed -n 's/.*Name: GLIBC_\([0-9.]*\) .*/\1/p' | sort -uV)
highest=$(tail -n1 <<<"$needs")
for v in $needs; do
  if newer "$v" "$max"; then
    syms=$(objdump -T "$binary" | awk -v ver="(GLIBC_$v)" '$0 ~ ver { print $NF }' | sort -u | tr '\n' ' ')
    echo "check-linux-launcher.sh: $binary needs GLIBC_$v, newer than glibc $max: ${syms% }" >&2
    fail=1
  fi
done

# Every shared library it needs is one autorun.sh knows.
while read -r lib; do
  case $lib in ld-linux-x86-64.so.2) continue ;; esac
  if ! grep -q "^$lib|" "$here/medium/autorun.sh"; then
    echo "check-linux-launcher.sh: $binary needs $lib, which medium/autorun.sh cannot name to a user who lacks it" >&2
    fail=1
  fi
done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

[ $fail = 0 ] || exit 1
echo "$(basename "$binary"): x86-64, needs glibc ${highest:-(none)} at most (allowed: $max);" \
  "libraries: $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ' | sed 's/ $//')"
