#!/usr/bin/env bash
# Builds both builds and runs every test: the native core under AddressSanitizer and UBSan, then
# the 32-bit Windows build under Wine in a fresh prefix of its own, and the release archive
# (built twice from clean clones, compared, checked, its bridge run under Wine too). Installs
# what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/install-deps.sh

echo "== native build (sanitizers) =="
cmake -S . -B build/native -G Ninja -DPW_SANITIZE=ON
cmake --build build/native -j "$jobs"
ctest --test-dir build/native -j "$jobs" --output-on-failure

echo "== win32 build =="
cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DPW_RELEASE_DIST="$root/build/release-check/dist"
cmake --build build/win32 -j "$jobs"

echo "== fuzzing (bounded) =="
bash fuzz/run.sh

echo "== release: two builds from clean clones, the same bytes, checked =="
bash tests/release/run.sh build/release-check

echo "== Windows tests under Wine (released_*: the released bridge) =="
# shellcheck source=/dev/null
source scripts/wine-env.sh "$root/build/win32"
trap 'bash scripts/wine-env.sh "$root/build/win32" stop || true' EXIT
ctest --test-dir build/win32 --output-on-failure --timeout 900

echo "== benchmarks: built and run once on tiny inputs (the figures mean nothing) =="
bash bench/run.sh --smoke
