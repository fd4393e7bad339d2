#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh LOADER PREFIX PROGRAM [ARGUMENTS...]
# The prefix is made on first use, once even when several tests start together.
set -eu
loader=$1
prefix=$2
shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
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
exec "$loader" "$@"
