#!/usr/bin/env bash
# Builds the fuzzers with clang, libFuzzer, AddressSanitizer and UBSan in build/fuzz and runs
# each for a bounded time: run_bridge_fuzz (parent byte streams through RunBridge),
# mp4_editor_fuzz (MP4 files through the editor, then again with one file call failing) and
# mp4_offsets_fuzz (the boxes that hold offsets, moved past 4 GiB). Each starts from its corpus,
# its seeds and its regressions (fuzz/regressions/<name>/, inputs that once found a fault). Any
# crash, sanitizer report or broken check fails the run; the input that caused it is kept in
# build/fuzz/artifacts/ and copied into fuzz/regressions/<name>/, from where the native tests run
# it (<name>_regressions): give it a name that says what it shows and commit it with the fix.
# Corpora grow in build/fuzz/corpus-<name>/ from run to run.
#
#   fuzz/run.sh [seconds per fuzzer] [processes]      defaults: 40 seconds, 1 process
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-40}
jobs=${2:-1}
build="$root/build/fuzz"

mkdir -p "$build"
# One run at a time per build folder: several test runs may start this at once.
exec 9>"$build/run.lock"
flock 9
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DPW_SANITIZE=ON -DPW_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
fi
targets=(run_bridge_fuzz mp4_editor_fuzz mp4_offsets_fuzz)
cmake --build "$build" --target "${targets[@]}" mp4_seeds -j "$(nproc)" >"$build/build.log" 2>&1 ||
  { cat "$build/build.log"; exit 1; }

# Seeds: parent streams of every kind (and the tokens of the stream, from the headers that declare
# them); small MP4 files with the movie box last and first, an encrypted one (its saio points
# into the movie box) and an AVIF sequence (a top-level meta whose iloc points into the mdat),
# and the hand-built ones of fuzz/mp4_seeds.cpp (64-bit box sizes among them; and the offset
# codecs' seeds).
/usr/bin/python3 "$root/fuzz/make_seeds.py" "$build/seeds-run_bridge_fuzz" "$build/run_bridge.dict"
seeds="$build/seeds-mp4_editor_fuzz"
mkdir -p "$seeds" "$build/seeds-mp4_offsets_fuzz"
"$(find "$build" -name mp4_seeds -type f -perm -u+x | head -n 1)" "$seeds" \
  "$build/seeds-mp4_offsets_fuzz"
if command -v ffmpeg >/dev/null && [ ! -s "$seeds/sequence.avif" ]; then
  tone=(-v error -nostdin -y -f lavfi -i "sine=f=440:d=0.1" -ac 2)
  ffmpeg "${tone[@]}" -c:a alac "$seeds/tail.m4a" || true
  ffmpeg "${tone[@]}" -c:a alac -movflags +faststart "$seeds/head.m4a" || true
  key=00112233445566778899aabbccddeeff
  ffmpeg "${tone[@]}" -c:a aac -encryption_scheme cenc-aes-ctr -encryption_key $key \
    -encryption_kid $key "$seeds/cenc.m4a" || true
  ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=16x16:rate=10:duration=0.2 \
    -pix_fmt yuv420p -f yuv4mpegpipe "$build/frames.y4m" &&
    avifenc -s 10 --fps 10 "$build/frames.y4m" "$seeds/sequence.avif" >/dev/null || true
fi

# The inputs libFuzzer kept for a fault of <target> (crash-, leak-, timeout-, oom-<hash>) that
# <regressions folder> does not hold yet, copied there under the same name.
keep_findings() {
  local target=$1 regressions=$2 finding name kept
  for finding in "$build/artifacts/$target-"{crash,leak,timeout,oom}-*; do
    [ -f "$finding" ] || continue
    kept=0
    for name in "$regressions"/*; do
      if [ -f "$name" ] && cmp -s "$finding" "$name"; then kept=1; break; fi
    done
    [ "$kept" -eq 1 ] && continue
    mkdir -p "$regressions"
    name=$(basename "$finding")
    cp "$finding" "$regressions/${name#"$target"-}"
    echo "fuzz: new finding copied to fuzz/regressions/$target/${name#"$target"-}: rename it for" \
      "the fault it shows and commit it with the fix; ctest runs it ($target""_regressions)"
  done
}

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# run_bridge_fuzz runs the bridge in a scratch folder under TMPDIR; in memory, the output's flush
# to the disk after the extra items costs next to nothing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
cd "$build"
for target in "${targets[@]}"; do
  exe=$(find "$build" -name "$target" -type f -perm -u+x | head -n 1)
  mkdir -p "$build/corpus-$target" "$build/artifacts"
  args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$target-")
  [ "$target" = run_bridge_fuzz ] && args+=(-dict="$build/run_bridge.dict")
  [ "$jobs" -gt 1 ] && args+=(-fork="$jobs")
  inputs=("$build/corpus-$target" "$build/seeds-$target")
  regressions="$root/fuzz/regressions/$target"
  [ -d "$regressions" ] && inputs+=("$regressions")
  echo "fuzzing $target for ${seconds}s with $jobs process(es)"
  if ! "$exe" "${args[@]}" "${inputs[@]}" 2>"$build/$target.log"; then
    tail -n 60 "$build/$target.log"
    keep_findings "$target" "$regressions"
    echo "$target failed: see $build/$target.log"
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' \
    "$build/$target.log" || true
done
echo "fuzzing done: no crash, no sanitizer report"
