#!/usr/bin/env bash
# The release, built twice and checked: scripts/release.sh runs in two fresh clones of the last
# commit, in folders of different names and lengths; both pairs of archives must be the same
# bytes. check_release.py then checks what one of them holds, and the archives are left in
# <work>/dist for the Wine tests of the released bridge (tests/e2e/released.cmake).
#
#   bash tests/release/run.sh <work folder>
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: tests/release/run.sh <work folder>" >&2; exit 2; }
cd "$(dirname "$0")/../.."
root=$(pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release check: warning: it builds the last commit; uncommitted changes are not in it" >&2
fi

clones=("$work/one" "$work/the-second-clone-in-a-longer-folder")
rm -rf "${clones[@]}" "$work/dist"
for clone in "${clones[@]}"; do
  git clone -q --no-hardlinks "$root" "$clone"
  echo "== release in ${clone#"$root"/} =="
  (cd "$clone" && bash scripts/release.sh)
done

/usr/bin/python3 tests/release/check_release.py --source "${clones[0]}" \
  --same-as "${clones[1]}/dist" "${clones[0]}/dist"
cp -r "${clones[0]}/dist" "$work/dist"
