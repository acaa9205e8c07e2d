#!/usr/bin/env bash
# The main job, from a fresh machine to a tagged .m4a: installs what is missing, builds the
# Windows programs, makes a Wine prefix whose registry points at the stand-in encoder plug-in,
# and has the reference parent pwdrive.exe drive pipewright.exe through one encode. Then shows
# the bridge's answers, the tags of the file as mutagen reads them, its audio track as ffprobe
# sees it, and its top-level box order as AtomicParsley lists it.
#
#   bash scripts/demo.sh [options] [WAV]
#
#   WAV                  your own WAV file (PCM, 16-bit, stereo, 44,100 Hz); default: a built-in
#                        five-second tone
#   --output FILE        where the .m4a goes (default: <build>/demo/<name>.m4a)
#   --build-dir DIR      the Windows build folder (default: build/win32)
#   --encode-only        skip installing and building: the build folder already holds the
#                        programs (used by the tests)
#
# With the stand-in aac.dll the audio track is uncompressed PCM; with the real aac.dll on
# Windows the same pwdrive.exe command line gives AAC.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/win32"
output=""
wav=""
encode_only=0

while [ $# -gt 0 ]; do
  case "$1" in
    --output) output=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --encode-only) encode_only=1; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "demo: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) [ -z "$wav" ] || { echo "demo: only one WAV file is taken" >&2; exit 2; }
       wav=$1; shift ;;
  esac
done
mkdir -p "$build"
build=$(cd "$build" && pwd)
bin="$build/bin"
if [ -n "$wav" ]; then
  [ -f "$wav" ] || { echo "demo: no such file: $wav" >&2; exit 2; }
  wav=$(cd "$(dirname "$wav")" && pwd)/$(basename "$wav")
fi

step() { printf '\n== %s ==\n' "$*"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

if [ "$encode_only" = 0 ]; then
  step "packages"
  bash "$root/scripts/install-deps.sh"
  step "Windows build in $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
  cmake --build "$build" --target pipewright quillcore aac pwdrive
fi
for f in pipewright.exe quillcore.dll aac.dll pwdrive.exe; do
  [ -f "$bin/$f" ] || { echo "demo: $bin/$f is missing (build first, or drop --encode-only)" >&2; exit 1; }
done

step "Wine prefix"
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX" ]; then
  # A prefix of the build folder; its server is stopped again at the end.
  # shellcheck source=/dev/null
  source "$root/scripts/wine-env.sh" "$build"
  trap 'bash "$root/scripts/wine-env.sh" "$build" stop || true' EXIT
else
  export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
fi
echo "WINEPREFIX=$WINEPREFIX"
plugin_dir=$(winpath "$bin")
wine reg add 'HKLM\Software\ahead\shared' /v AudioPlugIn /t REG_SZ /d "$plugin_dir" /f \
  </dev/null >/dev/null 2>&1
echo "HKLM\\Software\\ahead\\shared  AudioPlugIn = $(wine reg query 'HKLM\Software\ahead\shared' \
  /v AudioPlugIn </dev/null 2>/dev/null | tr -d '\r' | awk '/AudioPlugIn/ {print $3}')"

mkdir -p "$build/demo"
if [ -z "$wav" ]; then
  wav="$build/demo/tone.wav"
  # A chord of 440 and 660 Hz, five seconds, PCM 16-bit stereo 44,100 Hz.
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=5" -f lavfi \
    -i "sine=frequency=660:duration=5" -filter_complex "[0][1]amerge=inputs=2" \
    -ar 44100 -ac 2 -c:a pcm_s16le "$wav"
  echo "input: a built-in 5 s tone, $wav"
else
  echo "input: $wav"
fi
if [ -z "$output" ]; then
  name=$(basename "$wav"); output="$build/demo/${name%.*}.m4a"
fi
mkdir -p "$(dirname "$output")"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
rm -f "$output"

step "pwdrive.exe drives pipewright.exe"
cmd=(wine "$bin/pwdrive.exe"
  --title "Demo Tone" --artist "pipewright" --album "Bridge Demos" --year 2024
  --genre "Test Signal" --track 1 --album-artist "The Stand-ins" --url "https://example.org/pipewright"
  --copyright "(c) 2024 nobody" --encoded-by "pwdrive.exe" --comment "Encoded through pipewright.exe"
  "$(winpath "$wav")" "$(winpath "$output")")
printf '%q ' "${cmd[@]}"; echo
set +e
"${cmd[@]}" </dev/null
status=$?
set -e
if [ "$status" != 0 ]; then
  echo "demo: pwdrive.exe ended with $status" >&2
  exit 1
fi

step "tags, as mutagen reads them"
/usr/bin/python3 - "$output" <<'PY'
import sys
from mutagen.mp4 import MP4
tags = MP4(sys.argv[1]).tags or {}
for key in sorted(tags.keys()):
    print(f"  {key:6} {tags[key]}")
PY

step "audio track, as ffprobe sees it"
ffprobe -v error -show_entries stream=codec_name,codec_tag_string,sample_rate,channels:format=duration \
  -of default=noprint_wrappers=1 "$output" | sed 's/^/  /'
echo "  (the stand-in aac.dll stores uncompressed PCM; the real aac.dll gives AAC)"

step "top-level boxes, as AtomicParsley lists them"
AtomicParsley "$output" -T | sed 's/^\xEF\xBB\xBF//' | grep '^Atom .... @' | sed 's/^/  /'

echo
echo "done: $output"
