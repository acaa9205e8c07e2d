#!/usr/bin/env bash
# Runs every benchmark of the bridge in one go. Each line "goal ..." gives a figure, the floor it
# is measured against, the ratio, the goal and whether it is met; "also ..." lines are for
# reference. Every ratio compares runs made side by side, interleaved, in this one run (the
# machine is shared and noisy): a throughput's is the median of the ratios of the runs made next
# to each other, a time's that of the medians. The README's benchmark section says what each
# floor is and why it is the floor.
#
#   bench/run.sh            repeats 7: for the bridge (with its run log off and on) and for each
#                           floor, 21 data-path runs of 128 MB, 35 time-to-ready runs and 7
#                           tagging runs on 200 MB
#   PW_BENCH_MB=64 PW_BENCH_REPEATS=3 PW_BENCH_TAG_MB=50 bench/run.sh      a quicker pass
#   bench/run.sh --smoke    builds everything and runs each benchmark once on tiny inputs, to
#                           show that it works (the test command runs this); its figures mean
#                           nothing, its goal lines say "not judged" (PW_BENCH_SMOKE) but for the
#                           allocation count, whose inputs stay whole, and it fails only when a
#                           benchmark does not run
#
# Builds: build/bench-native (native, Release) and build/bench-win32 (mingw-w64, with its own
# Wine prefix); media and work files in them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
smoke=0
if [ "${1:-}" = --smoke ]; then smoke=1; fi
megabytes=${PW_BENCH_MB:-128}
repeats=${PW_BENCH_REPEATS:-7}
tag_megabytes=${PW_BENCH_TAG_MB:-200}
media_sizes=("10mb 68" "200mb 1360")
unset PW_BENCH_SMOKE
if [ "$smoke" -eq 1 ]; then
  megabytes=2 repeats=1 tag_megabytes=2
  media_sizes=("1mb 7")
  export PW_BENCH_SMOKE=1
fi
export PW_BENCH_REPEATS=$repeats
native="$root/build/bench-native"
win="$root/build/bench-win32"
media="$native/media"
log="$native/bench.log"

echo "== building (quietly) =="
mkdir -p "$native" "$win"
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$native/configure.log" 2>&1 ||
  { cat "$native/configure.log"; exit 1; }
cmake --build "$native" -j "$jobs" --target alloc_count_bench tagging_bench >"$native/build.log" \
  2>&1 || { cat "$native/build.log"; exit 1; }
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  >"$win/configure.log" 2>&1 || { cat "$win/configure.log"; exit 1; }
cmake --build "$win" -j "$jobs" --target pipewright quillcore aac pw_bench_parent pw_min_reader \
  pw_record_reader pw_ready_floor pw_min_answer >"$win/build.log" 2>&1 ||
  { cat "$win/build.log"; exit 1; }

# Files with the movie box last (ALAC from noise, ffmpeg's default order) for the native tagging
# figures, made once. The format is named: ffmpeg cannot tell it from the temporary name.
mkdir -p "$media"
media_files=()
for sized in "${media_sizes[@]}"; do
  set -- $sized
  if [ ! -s "$media/$1.m4a" ]; then
    ffmpeg -v error -nostdin -y -f lavfi -i "anoisesrc=d=$2:c=pink:r=44100:a=0.3:seed=7" -ac 2 \
      -c:a alac -f ipod "$media/$1.m4a.part"
    mv "$media/$1.m4a.part" "$media/$1.m4a"
  fi
  media_files+=("$media/$1.m4a")
done

# shellcheck source=/dev/null
source scripts/wine-env.sh "$win"
trap 'bash "$root/scripts/wine-env.sh" "$win" stop || true' EXIT
plugin="$win/bench-plugin"
work="$win/bench-work"
mkdir -p "$plugin" "$work"
cp "$win/bin/aac.dll" "$plugin/aac.dll"

{
  echo "== machine: $(nproc) cores, $(uname -sr), $(wine --version) =="
  if [ "$smoke" -eq 1 ]; then
    echo "== smoke run: tiny inputs, the figures mean nothing and their goals are not judged =="
  fi
  echo "== data path, time to ready and tag step (under Wine; tag step on $(df --output=source "$win" | tail -1)) =="
  timeout 3600 wine "$win/bin/pw_bench_parent.exe" "$(winepath -w "$win/bin")" \
    "$(winepath -w "$plugin")" "$(winepath -w "$work")" "$megabytes" "$repeats" \
    "$tag_megabytes" </dev/null
  echo "== tagging (native, on $(df --output=source "$native" | tail -1)) =="
  "$native/bench/tagging_bench" "$native" "${media_files[@]}"
  echo "== allocations of a run (native) =="
  "$native/bench/alloc_count_bench" "$native"
} 2>&1 | tee "$log"

echo "== goals =="
grep '^goal' "$log"
# Every benchmark printed its goals: one that stopped early shows as missing lines here.
for goal in "data path" "data path, run log on" "time to ready" "tag step" "tagging, native" \
  "allocations"; do
  grep -q "^goal $goal" "$log" || { echo "bench: no goal line for $goal: a benchmark stopped"; exit 1; }
done
