#!/usr/bin/env bash
# Regenerates resources/FallbackSans.ttf from Unit1.dfm's captions (run it after a caption
# changes; the font is committed, so building and testing never need this).
#   tools/gen_assets/regen_fallback_font.sh [OUT.ttf]
# Needs fontTools (python3-fonttools), DejaVu Sans (fonts-dejavu-core) and Noto Sans CJK
# (fonts-noto-cjk); the first two are installed when missing (with NO_APT=1 they are named and
# nothing is installed). An installed Noto Sans CJK is used as it is; otherwise the Debian package
# is downloaded and unpacked into a temporary folder, so the machine's own fonts stay as they were.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/resources/FallbackSans.ttf}
python=/usr/bin/python3  # Debian's, with Debian's fontTools (no other package source here)

# Installs what is missing, or with NO_APT=1 names it and stops.
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
missing=()
"$python" -c 'import fontTools' 2>/dev/null || missing+=(python3-fonttools)
latin=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$latin" ] || missing+=(fonts-dejavu-core)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${NO_APT:-0}" = 1 ]; then
    echo "NO_APT=1, so nothing is installed; these Debian packages are missing: ${missing[*]}" >&2
    exit 1
  fi
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cjk=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
if [ ! -f "$cjk" ]; then
  chmod a+rwx "$work"  # apt downloads as its own user
  (cd "$work" && apt-get download fonts-noto-cjk >/dev/null)
  dpkg-deb -x "$work"/fonts-noto-cjk_*.deb "$work/root"
  cjk=$work/root$cjk
fi

"$python" "$root/tools/gen_assets/fallback_font.py" --dfm "$root/Unit1.dfm" \
  --latin "$latin" --cjk "$cjk" --out "$out"
