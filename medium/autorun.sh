#!/bin/sh
# Starts the KVT3086 setup launcher from this medium. A Linux desktop that follows the freedesktop
# autostart rules for media offers to run this file when the disc is mounted; it can also be run
# by hand: sh /media/cdrom/autorun.sh
#
# The launcher opens the files beside it by paths relative to its current directory, so it is
# started in the medium's top folder, whatever folder this script was started from. It needs an
# x86-64 Linux with glibc 2.36 or newer and the usual X11 desktop libraries; when one of them is
# missing this script names it, and the package that brings it, instead of starting anything.

cd "$(dirname "$0")" || exit 1

say() { printf '%s\n' "$*" >&2; }

# A medium written without Rock Ridge shows its names in lower (or upper) case.
launcher=
for name in Project1 project1 PROJECT1 PROJECT1.; do
  if [ -f "$name" ]; then launcher=$name; break; fi
done
if [ -z "$launcher" ]; then
  say "The KVT3086 setup launcher (Project1) is not on this medium ($(pwd))."
  exit 1
fi

# The libraries the launcher needs, what they are and the packages that bring them.
# soname|what it is|where it comes from
libraries='
libX11.so.6|the X11 client library|package libx11-6 on Debian and Ubuntu, libX11 on Fedora
libXext.so.6|the X11 extension library|package libxext6 on Debian and Ubuntu, libXext on Fedora
libXrandr.so.2|the X11 RandR library|package libxrandr2 on Debian and Ubuntu, libXrandr on Fedora
libXinerama.so.1|the X11 Xinerama library|package libxinerama1 on Debian and Ubuntu, libXinerama on Fedora
libfreetype.so.6|the FreeType font library|package libfreetype6 on Debian and Ubuntu, freetype on Fedora
libfontconfig.so.1|the fontconfig library|package libfontconfig1 on Debian and Ubuntu, fontconfig on Fedora
libz.so.1|the zlib compression library|package zlib1g on Debian and Ubuntu, zlib on Fedora
libjpeg.so.62|the JPEG library with the libjpeg 6.2 interface|package libjpeg62-turbo on Debian, libjpeg-turbo on Fedora; elsewhere a libjpeg-turbo built for the 6.2 interface
libm.so.6|the C library (glibc)|package libc6 on Debian and Ubuntu, glibc on Fedora
libc.so.6|the C library (glibc)|package libc6 on Debian and Ubuntu, glibc on Fedora'

# The launcher is an x86-64 program: without that loader nothing below can run it.
loader=/lib64/ld-linux-x86-64.so.2
if [ ! -e "$loader" ]; then
  say "The KVT3086 setup launcher cannot start: it is a 64-bit x86 (x86-64) Linux program,"
  say "and this machine has no loader for such programs ($loader is missing)."
  exit 1
fi

# What the dynamic loader cannot find or use. ldd runs the loader in its listing mode, which
# runs nothing of the launcher itself.
if command -v ldd >/dev/null 2>&1; then
  report=$(ldd "./$launcher" 2>&1)
  missing=$(printf '%s\n' "$report" | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p')
  unusable=$(printf '%s\n' "$report" | sed -n 's/.*error while loading shared libraries: \([^:]*\): \(.*\)$/\1 (\2)/p')
  too_old=$(printf '%s\n' "$report" | sed -n "s/.*: version \`\([^']*\)' not found.*/\1/p" | sort -u)
  if [ -n "$missing$unusable$too_old" ]; then
    say "The KVT3086 setup launcher cannot start on this machine:"
    for lib in $missing; do
      line=$(printf '%s\n' "$libraries" | grep "^$lib|" | head -n 1)
      if [ -n "$line" ]; then
        IFS='|' read -r _ what where <<EOF
$line
EOF
        say "  missing: $lib, $what ($where)"
      else
        say "  missing: $lib"
      fi
    done
    if [ -n "$unusable" ]; then
      printf '%s\n' "$unusable" | while IFS= read -r u; do say "  cannot be loaded: $u"; done
    fi
    for v in $too_old; do
      say "  too old: the launcher needs $v, which this machine's libraries do not have"
      case $v in GLIBC_*) say "  (it is built for glibc 2.36 or newer, as in Debian 12)";; esac
    done
    say "Install what is missing, or run the Windows setup program Project1.exe on Windows."
    exit 1
  fi
fi

# A medium without Rock Ridge has no run bits: the loader then starts the launcher itself. The
# mode is read from the listing, not asked with test -x, which a FUSE mount may answer yes to.
case $(ls -lL "$launcher" 2>/dev/null) in
  ???x*|??????x*|?????????x*) exec "./$launcher" ;;
esac
exec "$loader" "./$launcher"
