#!/usr/bin/env bash
# Runs every benchmark of the bridge in one go and prints each figure beside its limit, with the
# ratio and whether the goal is met. Every ratio compares runs made side by side, alternating, in
# this one run (the machine is shared and noisy); each figure is a median.
#
#   bench/run.sh            data path 256 MB per run, 7 runs of each
#   PW_BENCH_MB=64 PW_BENCH_REPEATS=3 bench/run.sh      a quicker pass
#
# Builds: build/bench-native (native, Release) and build/bench-win32 (mingw-w64), Wine prefix in the latter.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
megabytes=${PW_BENCH_MB:-256}
repeats=${PW_BENCH_REPEATS:-7}
native="$root/build/bench-native"
win="$root/build/bench-win32"
media="$native/media"
log="$native/bench.log"

echo "== building (quietly) =="
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" -j "$jobs" --target alloc_count_bench tagging_bench >/dev/null
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$win" -j "$jobs" --target pipewright quillcore aac pw_bench_parent pw_min_reader \
  pw_record_reader pw_min_answer >/dev/null

# Files of about 10 MB and 200 MB with the movie box last (ALAC from noise, ffmpeg's default
# order), made once. The format is named: ffmpeg cannot tell it from the temporary name.
mkdir -p "$media"
for sized in "10mb 68" "200mb 1360"; do
  set -- $sized
  if [ ! -s "$media/$1.m4a" ]; then
    ffmpeg -v error -nostdin -y -f lavfi -i "anoisesrc=d=$2:c=pink:r=44100:a=0.3:seed=7" -ac 2 \
      -c:a alac -f ipod "$media/$1.m4a.part"
    mv "$media/$1.m4a.part" "$media/$1.m4a"
  fi
done

# shellcheck source=/dev/null
source scripts/wine-env.sh "$win"
trap 'bash "$root/scripts/wine-env.sh" "$win" stop || true' EXIT
plugin="$win/bench-plugin"
mkdir -p "$plugin"
cp "$win/bin/aac.dll" "$plugin/aac.dll"

{
  echo "== machine: $(nproc) cores, $(uname -sr), $(wine --version) =="
  echo "== 1, 2: data path and time to ready (under Wine) =="
  timeout 1800 wine "$win/bin/pw_bench_parent.exe" "$(winepath -w "$win/bin")" \
    "$(winepath -w "$plugin")" "$megabytes" "$repeats" </dev/null
  echo "== 3: tagging (native, on $(df --output=source "$native" | tail -1)) =="
  "$native/bench/tagging_bench" "$native" "$media/10mb.m4a" "$media/200mb.m4a"
  echo "== 4: allocations of a run (native) =="
  "$native/bench/alloc_count_bench" "$native"
} 2>&1 | tee "$log"

echo "== goals =="
grep '^goal' "$log"
