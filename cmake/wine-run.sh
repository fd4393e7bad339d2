#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh LOADER PREFIX PROGRAM [ARGUMENTS...]
# The prefix is made on first use, once even when several tests start together.
set -eu
loader=$1
prefix=$2
shift 2
# winemenubuilder off: shortcuts and file types made in the prefix stay out of the Linux desktop.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The 32-bit loader gets a 32-bit Windows (no WoW64 beneath it), as the programs' users have it.
case "$(basename "$loader")" in
  wine64) export WINEARCH=win64 ;;
  *) export WINEARCH=win32 ;;
esac
if [ ! -f "$prefix/.made" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.made" ]; then
      "$loader" wineboot -i >/dev/null 2>&1
      "$(dirname "$loader")/wineserver" -w
      touch "$prefix/.made"
    fi
  ) 9>"$prefix.lock"
fi
# The first program of a Wine session starts the session's own processes (wineserver, services.exe and
# others), which stay a few seconds after the last program ends and keep the output it was given open, so a
# caller that reads to the end (ctest) would wait for them every time. Started here, without that output, they
# stay out of the way, and the program below finds the session running.
"$loader" cmd /c exit </dev/null >/dev/null 2>&1 || true
exec "$loader" "$@"
