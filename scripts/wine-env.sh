#!/usr/bin/env bash
# The Wine environment of one build folder: a headless 32-bit prefix under <build>/wineprefix.
#
#   source scripts/wine-env.sh <build>        exports the Wine variables into this shell, makes
#                                             the prefix when missing, starts a persistent
#                                             wineserver and warms it up
#   bash scripts/wine-env.sh <build>          the same set-up, for a shell that exports the
#                                             variables itself (prints them)
#   bash scripts/wine-env.sh <build> stop     stops that prefix's wineserver and waits for it
#
# The prefix records the arguments of the calls the tests check (RelayInclude), so that a
# process started with WINEDEBUG=-all,+relay traces exactly those calls: the message box, the
# deletion on cancel, the registry, the plug-in's directory and library, the pipe reads and
# writes (record by record, as the bridge asked for them), and the names of the files created
# and renamed (their length).
#
# Order matters: the first Wine run of a server starts helper processes (services, rpcss,
# winedevice) that keep that run's stdout and stderr open. Every run here sends its output to
# /dev/null, so no test that reads a pipe later waits for them.

pw_wine_relay_calls='user32.MessageBoxA;kernel32.DeleteFileA;advapi32.RegOpenKeyExA;kernel32.LoadLibraryA;kernel32.SetCurrentDirectoryA;kernel32.ReadFile;kernel32.WriteFile;kernel32.CreateFileA;kernel32.MoveFileExA'

pw_wine_usage() {
  echo "usage: scripts/wine-env.sh <build folder> [stop]" >&2
}

pw_wine_export() {
  local build=$1
  mkdir -p "$build" || return 1
  build=$(cd "$build" && pwd) || return 1
  export WINEPREFIX="$build/wineprefix"
  export WINEARCH=win32
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
}

pw_wine_stop() {
  [ -d "$WINEPREFIX" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

# Writes RelayInclude and records it in the marker that says the prefix is complete.
pw_wine_relay() {
  if ! wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
    /d "$pw_wine_relay_calls" /f </dev/null >/dev/null 2>&1; then
    echo "wine-env: could not write RelayInclude" >&2
    return 1
  fi
  printf '%s' "$pw_wine_relay_calls" >"$WINEPREFIX/.pipewright-ready"
}

pw_wine_setup() {
  local marker="$WINEPREFIX/.pipewright-ready"

  if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
    echo "wine-env: wine is missing: run scripts/install-deps.sh" >&2
    return 1
  fi

  # Persistent: later runs do not pay for a server start and the helper processes stay up.
  # An already running server for this prefix makes this a no-op.
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1 || true

  # Without the marker the prefix is new, or was left half made, or was made by hand:
  # wineboot -i makes it or brings it up to date.
  if [ ! -f "$marker" ]; then
    echo "wine-env: making a 32-bit prefix in $WINEPREFIX" >&2
    if ! wineboot -i </dev/null >/dev/null 2>&1; then
      echo "wine-env: wineboot -i failed" >&2
      return 1
    fi
    # A 64-bit prefix (wine64 installed) has a syswow64 folder; the tests need a 32-bit one.
    if [ -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then
      echo "wine-env: $WINEPREFIX is not a 32-bit prefix (is wine64 installed?)" >&2
      return 1
    fi
    pw_wine_relay || return 1
    # Start over with a fresh server: the one that saw the prefix being made keeps a second
    # service manager around, and a later RpcSs start (the desktop's first message box) then
    # stalls for 10 s and fails. Stopping it also writes the registry files.
    pw_wine_stop
    wineserver -p </dev/null >/dev/null 2>&1 || true
  fi

  # A prefix made with another list of traced calls gets the current one.
  if [ "$(cat "$marker" 2>/dev/null)" != "$pw_wine_relay_calls" ]; then
    pw_wine_relay || return 1
  fi

  # Warm-up, output to /dev/null, before any test.
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
  return 0
}

pw_wine_main() {
  if [ $# -lt 1 ] || [ -z "$1" ]; then
    pw_wine_usage
    return 2
  fi
  pw_wine_export "$1" || return 1
  case "${2:-}" in
    stop) pw_wine_stop ;;
    "")
      pw_wine_setup || return 1
      ;;
    *)
      pw_wine_usage
      return 2
      ;;
  esac
}

if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  # Sourced: leave the caller's shell options alone, return the outcome.
  pw_wine_main "$@"
  return $?
fi

pw_wine_main "$@" || exit $?
if [ "${2:-}" != stop ]; then
  echo "export WINEPREFIX='$WINEPREFIX' WINEARCH=$WINEARCH WINEDEBUG=$WINEDEBUG" \
    "WINEDLLOVERRIDES='$WINEDLLOVERRIDES'; unset DISPLAY"
fi
