#!/usr/bin/env bash
# Regenerates resources/FallbackSans.ttf from Unit1.dfm's captions (run it after a caption
# changes; the font is committed, so building and testing never need this).
#   tools/gen_assets/regen_fallback_font.sh [OUT.ttf]
# Needs fontTools (python3-fonttools), DejaVu Sans (fonts-dejavu-core) and Noto Sans CJK
# (fonts-noto-cjk). An installed Noto Sans CJK is used as it is; otherwise the Debian package is
# downloaded and unpacked into a temporary folder, so the machine's own fonts stay as they were.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/resources/FallbackSans.ttf}
python=/usr/bin/python3  # Debian's, with Debian's fontTools (no other package source here)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
if ! "$python" -c 'import fontTools' 2>/dev/null; then
  $sudo apt-get install -y -qq --no-install-recommends python3-fonttools
fi
latin=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$latin" ] || $sudo apt-get install -y -qq --no-install-recommends fonts-dejavu-core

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
