#!/usr/bin/env bash
# Makes the installation medium's two images (scripts/make-medium.sh --plain-iso9660), mounts
# each read-only and runs the medium's end-to-end tests (ctest label "medium") against the mounts.
# The kernel's iso9660 driver is used where it works; elsewhere (a kernel without it, or not
# root) fuseiso, run in the foreground by this script and stopped by its pid. Whatever happens,
# the images are unmounted and the mount points removed on the way out.
# Last, where this tree has the Windows program and the Wine harness, tests/medium/wine.sh starts
# the Windows program under Wine from a mounted image.
# Usage: tests/medium/run.sh [options of make-medium.sh]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

scripts/make-medium.sh --plain-iso9660 "$@"
cmake --preset dev >/dev/null
cmake --build --preset dev --target medium_e2e

# Mount points of a run that was killed before it could clean up: unmounted and removed.
for owner in /tmp/medium-test.*/owner; do
  [ -f "$owner" ] || continue
  kill -0 "$(cat "$owner")" 2>/dev/null && continue
  dir=$(dirname "$owner")
  for m in "$dir"/*/; do
    if mountpoint -q "$m"; then fusermount -u "$m" 2>/dev/null || umount "$m" 2>/dev/null || true; fi
    rmdir "$m" 2>/dev/null || true
  done
  rm -f "$owner" "$dir"/*.log
  rmdir "$dir" 2>/dev/null || echo "tests/medium/run.sh: $dir, left by an earlier run, cannot be removed" >&2
done

work=$(mktemp -d /tmp/medium-test.XXXXXX)
echo $$ > "$work/owner"
mounts=() fuse_pids=()
cleanup() {
  local m p
  for m in "${mounts[@]}"; do
    if mountpoint -q "$m"; then
      fusermount -u "$m" 2>/dev/null || umount "$m" 2>/dev/null || umount -l "$m" || true
    fi
  done
  for p in "${fuse_pids[@]}"; do
    # fuseiso ends once its mount is gone; one that does not is ended by its pid.
    for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
    kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true
  done
  for m in "${mounts[@]}"; do mountpoint -q "$m" || rmdir "$m" 2>/dev/null || true; done
  rm -rf "$work/wine-products" "$work/wine-out" "$work/wine-markers"
  rm -f "$work/owner" "$work"/*.log
  rmdir "$work" 2>/dev/null || echo "tests/medium/run.sh: $work is left behind" >&2
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# mount_image IMAGE DIR: read-only, by the kernel where it can, else by fuseiso.
mount_image() {
  local image=$1 dir=$2 log
  mkdir -p "$dir"
  mounts+=("$dir")
  log=$work/$(basename "$dir").log
  if [ "$(id -u)" -eq 0 ] && mount -t iso9660 -o loop,ro "$image" "$dir" 2>"$log"; then
    echo "mounted $image on $dir with the kernel's iso9660 driver"
    return 0
  fi
  echo "the kernel's mount did not work ($(tr '\n' ' ' <"$log" | sed 's/ *$//')); mounting with fuseiso"
  fuseiso "$image" "$dir" -f -o ro >"$log" 2>&1 &
  fuse_pids+=($!)
  local deadline=$((SECONDS + 30))
  until mountpoint -q "$dir"; do
    if ! kill -0 "${fuse_pids[-1]}" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      echo "tests/medium/run.sh: fuseiso could not mount $image:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.05
  done
  echo "mounted $image on $dir with fuseiso (pid ${fuse_pids[-1]})"
}

mount_image build/medium/KVT3086.iso "$work/joliet"
mount_image build/medium/KVT3086-plain.iso "$work/plain"

status=0
MEDIUM_FOLDER=$root/build/medium/KVT3086 MEDIUM_MOUNT=$work/joliet MEDIUM_PLAIN_MOUNT=$work/plain \
  MEDIUM_IMAGE=$root/build/medium/KVT3086.iso MEDIUM_PLAIN_IMAGE=$root/build/medium/KVT3086-plain.iso \
  ctest --preset dev -L medium --output-on-failure || status=1

# The Windows program under Wine, started from a mounted image, where the Windows program and
# the Wine harness are in this tree (and not left out on the command line).
if [ ! -f tests/wine/harness.sh ]; then
  echo "SKIPPED: the Windows program under Wine (this tree has no tests/wine/harness.sh)"
elif [ ! -f build/medium/KVT3086/Project1.exe ]; then
  echo "SKIPPED: the Windows program under Wine (the medium was made without Project1.exe)"
else
  [ -f build/windows/x64/Project1.exe ] || bash scripts/build-windows.sh win64
  # shellcheck source=tests/medium/wine.sh
  . tests/medium/wine.sh
  if medium_under_wine; then echo "PASSED: the Windows program under Wine"; else
    echo "FAILED: the Windows program under Wine"; status=1; fi
fi
exit $status
