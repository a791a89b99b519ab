#!/usr/bin/env bash
# scripts/deps.sh against a made-up machine: dpkg-query, apt-get and sudo on PATH are stand-ins
# that answer from a list of "installed" packages and record every call. With NO_APT=1 nothing may
# be installed, the missing packages must be named and the exit status must say so; without it
# exactly the missing ones are installed.
# Usage: tests/scripts/deps_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
# dpkg-query -W -f=... NAME: installed when NAME is listed in $FAKE_INSTALLED.
for p in $FAKE_INSTALLED; do [ "$p" = "$3" ] && { printf 'install ok installed'; exit 0; }; done
exit 1
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$FAKE_CALLS"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$work/bin"/*

# Everything the "medium" set needs, read from the script itself.
all=$(bash -c 'source <(sed -n "/^build_pkgs=/,/^medium_pkgs=.*$/p" scripts/deps.sh); echo "${build_pkgs[*]} ${medium_pkgs[*]}"')

passed=0 failed=0
# name | NO_APT | packages left out of the installed list | exit status | stderr has | apt-get install of
cases=(
  "refuses-and-names|1|xorriso fuseiso|1|these Debian packages are missing: xorriso fuseiso|"
  "nothing-missing|1||0||"
  "installs-missing|0|xorriso|0||xorriso"
  "installs-missing-unset||fuseiso|0||fuseiso"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name no_apt left_out want_status want_err want_install <<<"$row"
  installed=" $all "
  for p in $left_out; do installed=${installed// $p / }; done
  : >"$work/calls"
  status=0
  env PATH="$work/bin:$PATH" FAKE_INSTALLED="$installed" FAKE_CALLS="$work/calls" \
    ${no_apt:+NO_APT=$no_apt} bash scripts/deps.sh medium >"$work/out" 2>"$work/err" || status=$?
  problems=()
  [ "$status" = "$want_status" ] || problems+=("exit status $status, not $want_status")
  [ -z "$want_err" ] || grep -qF -- "$want_err" "$work/err" || problems+=("stderr lacks '$want_err'")
  installs=$(sed -n 's/^apt-get install .*--no-install-recommends //p' "$work/calls")
  [ "$installs" = "$want_install" ] || problems+=("installed '$installs', not '$want_install'")
  if [ "$no_apt" = 1 ] && [ -s "$work/calls" ]; then problems+=("apt-get ran: $(tr '\n' ';' <"$work/calls")"); fi
  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name: ${problems[*]}"
    sed 's/^/    stderr: /' "$work/err"
  fi
done

echo "deps: $passed passed, $failed failed"
[ "$failed" = 0 ]
