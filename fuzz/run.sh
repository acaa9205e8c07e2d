#!/usr/bin/env bash
# Builds the RunBridge fuzzer with clang, libFuzzer, AddressSanitizer and UBSan in build/f-fuzz
# and runs it for a bounded time. Any crash, sanitizer report or broken check fails the run;
# the input that caused it is kept in build/f-fuzz/artifacts/.
#
#   fuzz/run.sh [seconds] [jobs]      defaults: 60 seconds, 1 process
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${2:-1}
build="$root/build/f-fuzz"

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
cmake --build "$build" --target run_bridge_fuzz -j "$(nproc)" >"$build/build.log" 2>&1 ||
  { cat "$build/build.log"; exit 1; }

mkdir -p "$build/corpus" "$build/artifacts"
/usr/bin/python3 "$root/fuzz/make_seeds.py" "$build/seeds"

args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
      -dict="$root/fuzz/run_bridge.dict" -artifact_prefix="$build/artifacts/")
if [ "$jobs" -gt 1 ]; then args+=(-fork="$jobs"); fi

# Runs with the sanitizers halting at the first report; the exit status is the fuzzer's.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
echo "fuzzing RunBridge for ${seconds}s with $jobs process(es)"
cd "$build"
"$build/fuzz/run_bridge_fuzz" "${args[@]}" "$build/corpus" "$build/seeds" 2>"$build/fuzz.log" ||
  { tail -n 60 "$build/fuzz.log"; echo "fuzzer failed: see $build/fuzz.log"; exit 1; }
grep -E '^stat::|Done [0-9]+ runs' "$build/fuzz.log" || true
echo "fuzzing done: no crash, no sanitizer report"
