#!/bin/bash
# Writes qorgenerator/startup_order.txt: the functions of the stand-alone generator that run from its
# start until its window stands idle, read from a callgrind run of the program (valgrind) under a
# private display of 96 DPI, with fresh settings folders. The link puts these functions side by side.
#   qorgenerator/startup_order.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
program="$build/qorgenerator/qorgenerator"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/appdata" "$scratch/xdg" "$scratch/home"
export APPDATA="$scratch/appdata" XDG_CONFIG_HOME="$scratch/xdg" HOME="$scratch/home"
# Under valgrind the window takes some seconds to stand; it is left idle a while, then ended.
xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" bash -c '
  valgrind --tool=callgrind --callgrind-out-file="$1" --dump-instr=no --compress-strings=no --demangle=no \
    "$2" >/dev/null 2>&1 &
  pid=$!
  sleep 25
  kill -TERM "$pid"
  wait "$pid" || true' _ "$scratch/callgrind.out" "$program"
# Every function of the program itself that the run entered ("fn=" lines under the program's "ob=").
awk -v program="$program" '
  /^ob=/ { object = substr($0, 4) }
  /^fn=/ && object == program { name = substr($0, 4); sub(/\047[0-9]+$/, "", name); print name }
' "$scratch/callgrind.out" | grep -v -e '^(below main)$' -e '^0x' | sort -u > "$root/qorgenerator/startup_order.txt"
wc -l < "$root/qorgenerator/startup_order.txt"
