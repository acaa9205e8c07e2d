#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine, by package name.
# Safe to run again: packages already present are skipped quickly.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  rm -f /var/lib/apt/.pw-updated
fi

# xvfb: the crash tests run under an X display of their own (tests/e2e/with_display.sh).
# clang-tools-14 (clang-cl), lld-14 (lld-link), llvm-14 (llvm-dlltool) and libwine-dev:i386
# (Wine's C runtime and Windows headers, and its 32-bit import libraries): a C parent built with
# the MSVC ABI (tests/e2e/integrator_tests.py).
# The MP4 tests' writers and readers: exiftool, kid3-cli (TagLib), MediaInfo, GStreamer's
# discoverer with its decoders, mkvmerge, VLC.
for p in wine wine32:i386 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix \
         cmake ninja-build g++ googletest ffmpeg python3-mutagen atomicparsley \
         clang libclang-rt-14-dev valgrind clang-format \
         git python3 unzip python3-pefile gdb-mingw-w64 locales \
         libavif-bin libheif-examples gstreamer1.0-tools gstreamer1.0-plugins-good xvfb \
         clang-tools-14 lld-14 llvm-14 libwine-dev:i386 \
         libimage-exiftool-perl kid3-cli mediainfo gstreamer1.0-plugins-base-apps \
         gstreamer1.0-libav mkvtoolnix vlc-bin vlc-plugin-base; do
  have "$p" || need+=("$p")
done

if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt_opts=(-o DPkg::Lock::Timeout=300 -y --no-install-recommends)
  apt-get -o DPkg::Lock::Timeout=300 update
  apt-get "${apt_opts[@]}" install "${need[@]}"
fi

# The Windows-side tests run the bridge in the Japanese and the Traditional Chinese ANSI code
# pages (932, 950), which Wine takes from the Unix locale: both locales must exist.
pw_locales=(ja_JP.UTF-8 zh_TW.UTF-8)
missing_locale=0
for l in "${pw_locales[@]}"; do
  locale -a 2>/dev/null | grep -qix "${l/UTF-8/utf8}" || missing_locale=1
done
if [ "$missing_locale" -eq 1 ]; then
  for l in "${pw_locales[@]}"; do
    grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" >>/etc/locale.gen
  done
  locale-gen >/dev/null
fi
