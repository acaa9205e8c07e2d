#!/usr/bin/env bash
# with_display.sh ARGUMENTS...: runs Wine (PW_WINE_PROGRAM, default wine) with the arguments (for
# the crash tests: a test program) and an X display of its own, an Xvfb server on a free display
# number, in DISPLAY and PW_TEST_DISPLAY. Wine passes the Unix environment on to every program
# it starts from there: all of them have the display. The server is stopped when Wine has ended.
set -euo pipefail

work=$(mktemp -d)
xvfb_pid=
stop() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT

# -displayfd: Xvfb picks a free display number and writes it once it accepts clients.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" \
  </dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
number=$(head -n 1 "$work/display" 2>/dev/null || true)
if [ -z "$number" ]; then
  echo "with_display.sh: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

status=0
DISPLAY=":$number" PW_TEST_DISPLAY=":$number" "${PW_WINE_PROGRAM:-wine}" "$@" || status=$?
exit "$status"
