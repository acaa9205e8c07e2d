#!/usr/bin/env bash
# Makes the release archives from a clean build of this tree:
#   dist/pipewright-<version>-win32.zip         pipewright.exe (stripped), README.txt,
#                                               LICENSE.txt, CHANGELOG.txt,
#                                               THIRD-PARTY-NOTICES.txt, BUILDINFO.txt (where
#                                               it came from), SHA256SUMS.txt and kit/
#                                               (pwdrive.exe, the stand-in DLLs and parent/,
#                                               the parent side's package, for integrators)
#   dist/pipewright-<version>-win32-debug.zip   the programs' debug information
#   dist/pipewright-<version>-SHA256SUMS.txt    the SHA-256 of both archives, to publish
# and prints their size and SHA-256. <version> is the one in project() of CMakeLists.txt.
#
# Reproducible: the same commit gives the same bytes in any folder on any machine of this
# kind. The archive times are SOURCE_DATE_EPOCH when it is set, else the last commit's time.
# The build folder is build/release, made anew each time; the test build is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/release
dist=$root/dist

bash scripts/install-deps.sh

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  epoch=$SOURCE_DATE_EPOCH
elif ! epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null) || [ -z "$epoch" ]; then
  echo "release: no git history here to date the archives; set SOURCE_DATE_EPOCH" >&2
  exit 1
fi
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "release: warning: the tree has uncommitted changes; the archives hold them and will" \
    "not match a build of the last commit" >&2
fi

echo "== release build (build/release) =="
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPW_TESTS=OFF -DPW_RELEASE_EPOCH="$epoch"
cmake --build "$build" -j "$(nproc)" --target pw_build_record pipewright pwdrive aac quillcore \
  pw_parent pw_parent_c pwparent
cmake --install "$build" --prefix "$build/parent-kit" --component pipewright_parent >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "release: no project version in $build/CMakeCache.txt" >&2; exit 1; }

echo "== archives (dist) =="
rm -f "$dist/pipewright-$version-win32.zip" "$dist/pipewright-$version-win32-debug.zip" \
  "$dist/pipewright-$version-SHA256SUMS.txt"
packed=$(/usr/bin/python3 release/pack.py --bin "$build/bin" --record "$build/build-record.txt" \
  --source "$root" --version "$version" --epoch "$epoch" --work "$build/pack" --out "$dist" \
  --parent "$build/parent-kit")
mapfile -t archives <<<"$packed"
for archive in "${archives[@]}"; do
  size=$(stat -c %s "$archive")
  printf '%s  %s (%s bytes)\n' "$(sha256sum "$archive" | cut -d' ' -f1)" \
    "${archive#"$root"/}" "$size"
done
