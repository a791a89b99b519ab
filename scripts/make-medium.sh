#!/usr/bin/env bash
# Makes the installation medium: build/medium/KVT3086/ (the folder) and build/medium/KVT3086.iso
# (ISO 9660 with Joliet and Rock Ridge names, written by xorriso), holding
#   Project1.exe, autorun.inf     the Windows setup program, offered by Windows' AutoPlay
#   Project1, autorun.sh          the Linux launcher, offered by desktops that follow the
#                                 freedesktop autostart rules for media
#   Applications/KVT3086 Power Analyzer.msi, Drivers/Velor_amd64.exe, Drivers/Velor_x86.exe,
#   KVT3086_Manual.pdf            the product files: stand-ins (listed in STAND-INS.txt on the
#                                 medium) unless --product-files names a folder with the real ones
#
# Usage: scripts/make-medium.sh [--product-files DIR] [--without-windows | --windows-exe FILE]
#                               [--plain-iso9660] [--out DIR]
#   --product-files DIR  take each product file from DIR (same relative path) where it is there
#   --without-windows    leave the Windows program and autorun.inf out
#   --windows-exe FILE   put FILE on the medium as Project1.exe instead of building the program
#   --plain-iso9660      also write build/medium/KVT3086-plain.iso, without Joliet and Rock Ridge:
#                        bare ISO 9660 names, which Linux shows in lower case, and no modes
#   --out DIR            write the folder and the images to DIR instead of build/medium
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
# A path given on the command line, relative to where the script was started.
given_path() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$caller" "$1" ;; esac; }

product_dir="" windows=yes plain=no given_exe="" out=$root/build/medium
while [ $# -gt 0 ]; do
  case $1 in
    --product-files) [ $# -ge 2 ] || { echo "make-medium.sh: --product-files needs a folder" >&2; exit 2; }
                     product_dir=$(given_path "$2"); shift 2 ;;
    --without-windows) windows=no; shift ;;
    --windows-exe) [ $# -ge 2 ] || { echo "make-medium.sh: --windows-exe needs a file" >&2; exit 2; }
                   given_exe=$(given_path "$2"); shift 2 ;;
    --out) [ $# -ge 2 ] || { echo "make-medium.sh: --out needs a folder" >&2; exit 2; }
           out=$(given_path "$2"); shift 2 ;;
    --plain-iso9660) plain=yes; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "make-medium.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
if [ -n "$given_exe" ]; then
  [ "$windows" = yes ] || { echo "make-medium.sh: --windows-exe and --without-windows contradict each other" >&2; exit 2; }
  [ -f "$given_exe" ] || { echo "make-medium.sh: --windows-exe: '$given_exe' is not a file" >&2; exit 2; }
  [ "$(head -c 2 "$given_exe")" = MZ ] || { echo "make-medium.sh: --windows-exe: '$given_exe' is no Windows program" >&2; exit 2; }
fi
if [ -n "$product_dir" ] && [ ! -d "$product_dir" ]; then
  echo "make-medium.sh: --product-files: '$product_dir' is not a folder" >&2
  exit 2
fi

now_ns() { date +%s%N; }
seconds_since() { awk -v a="$1" -v b="$(now_ns)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }'; }
started=$(now_ns)

scripts/deps.sh medium

folder=$out/KVT3086
iso=$out/KVT3086.iso
plain_iso=$out/KVT3086-plain.iso
products=("Applications/KVT3086 Power Analyzer.msi" "Drivers/Velor_amd64.exe" "Drivers/Velor_x86.exe"
  "KVT3086_Manual.pdf")

# The Linux launcher: the release build, checked against the oldest system it is made for.
cmake --preset app >/dev/null
cmake --build --preset app --target Project1
scripts/check-linux-launcher.sh build/app/Project1

# The Windows program (the 32-bit build that ships), when this tree can build it.
exe=""
if [ -n "$given_exe" ]; then
  exe=$given_exe
elif [ "$windows" = yes ]; then
  if [ -f scripts/build-windows.sh ]; then
    mkdir -p "$out"
    touch "$out/.windows-build-started"
    bash scripts/build-windows.sh win32
    exe=build/windows/Project1.exe
    # Only a program this run wrote: one left by an earlier build of other sources is no use.
    if [ ! "$exe" -nt "$out/.windows-build-started" ]; then
      echo "make-medium.sh: NOTE: the Windows program is left out (scripts/build-windows.sh wrote no $exe);" \
        "the medium has no Project1.exe and no autorun.inf" >&2
      exe=""
    fi
  else
    echo "make-medium.sh: NOTE: the Windows program is left out (this tree has no scripts/build-windows.sh);" \
      "the medium has no Project1.exe and no autorun.inf" >&2
  fi
fi

# The folder, made afresh.
rm -rf "$folder"
mkdir -p "$folder/Applications" "$folder/Drivers"
install -m 0755 build/app/Project1 "$folder/Project1"
strip "$folder/Project1"
install -m 0755 medium/autorun.sh "$folder/autorun.sh"
if [ -n "$exe" ]; then
  install -m 0644 "$exe" "$folder/Project1.exe"
  sed 's/\r$//; s/$/\r/' medium/autorun.inf > "$folder/autorun.inf"  # Windows reads CR LF
fi
stand_ins=()
for f in "${products[@]}"; do
  if [ -n "$product_dir" ] && [ -f "$product_dir/$f" ]; then
    install -m 0644 "$product_dir/$f" "$folder/$f"
  else
    install -m 0644 "medium/stand-ins/$f" "$folder/$f"
    stand_ins+=("$f")
  fi
done
if [ -n "$product_dir" ]; then
  while IFS= read -r -d '' f; do
    rel=${f#"$product_dir"/}
    known=no
    for p in "${products[@]}"; do [ "$p" = "$rel" ] && known=yes; done
    [ $known = yes ] || echo "make-medium.sh: NOTE: $rel in $product_dir is not a product file of the medium; left out" >&2
  done < <(find "$product_dir" -type f -print0)
fi
if [ ${#stand_ins[@]} -gt 0 ]; then
  {
    echo "This is a test medium. These files on it are stand-ins, not the product files:"
    echo
    printf '    %s\n' "${stand_ins[@]}"
    echo
    echo "A release medium is made with the real files: bash scripts/make-medium.sh --product-files FOLDER"
  } | sed 's/$/\r/' > "$folder/STAND-INS.txt"
fi

# The images. Owner and group are root's, not the builder's.
write_image() {  # image, then xorriso's options for the names
  local image=$1; shift
  rm -f "$image"
  if ! xorriso -no_rc -report_about WARNING -outdev "$image" -volid KVT3086 "$@" \
      -map "$folder" / -chown_r 0 / -- -chgrp_r 0 / -- -commit >"$out/xorriso.log" 2>&1; then
    cat "$out/xorriso.log" >&2
    echo "make-medium.sh: xorriso could not write $image" >&2
    exit 1
  fi
}
image_started=$(now_ns)
write_image "$iso" -joliet on -rockridge on
image_time=$(seconds_since "$image_started")
[ "$plain" = yes ] && write_image "$plain_iso" -joliet off -rockridge off

size() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MiB (%d bytes)", b / 1048576, b }'; }
echo "medium folder: $folder"
echo "image: $iso, $(size "$iso"), written in ${image_time} s"
[ "$plain" = yes ] && echo "plain ISO 9660 image: $plain_iso, $(size "$plain_iso")"
if [ -n "$exe" ]; then echo "Windows program: Project1.exe with autorun.inf"; else echo "Windows program: left out"; fi
if [ ${#stand_ins[@]} -gt 0 ]; then
  printf 'stand-ins (see STAND-INS.txt on the medium): %s\n' "$(printf '%s, ' "${stand_ins[@]}" | sed 's/, $//')"
else
  echo "product files: all from $product_dir"
fi
echo "made in $(seconds_since "$started") s (build, checks and images)"
