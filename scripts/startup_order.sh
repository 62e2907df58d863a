#!/bin/bash
# Writes the start-up order of one program: the functions of its executable that run from its start
# until its first window stands idle, in the order the linker is to lay them out (see
# qor_startup_order in cmake/QorHelpers.cmake). Run it on a build after the start has changed much,
# then rebuild:
#   scripts/startup_order.sh build/qorpixelmap/qorpixelmap qorpixelmap/startup_order.txt
# Needs valgrind (its callgrind tool); the program runs under a private display of 96 DPI, twice:
# first with fresh, empty settings folders, then again with what the first run left there (settings,
# caches), as most starts find them. The list holds the functions of both runs.
set -euo pipefail
exe=$(readlink -f "${1:?the program}")
out=${2:?the list to write}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/appdata" "$work/xdg" "$work/home"
export APPDATA=$work/appdata XDG_CONFIG_HOME=$work/xdg HOME=$work/home QORCONVERT_SI_PORT=$((20000 + RANDOM % 20000))
# A desktop's user is not the superuser, and part of the start (the compose cache) runs only for an
# ordinary one: started by the superuser, the program runs as "nobody", the work folder its own.
as_user=
if [ "$(id -u)" = 0 ]; then
  chown -R nobody:nogroup "$work"
  as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups"
fi
# Under valgrind the start takes some fifty times as long; the window stands well within this.
xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" bash -c '
  if [ -n "$4" ]; then
    # The display key, for the other user.
    install -o nobody -m 600 "$XAUTHORITY" "$1/xauth"
    export XAUTHORITY=$1/xauth
  fi
  for run in 1 2; do
    $4 valgrind --tool=callgrind --demangle=no --dump-instr=no --callgrind-out-file="$1/profile.$run" "$2" \
      >"$1/log.$run" 2>&1 &
    pid=$!
    sleep "$3"
    timeout 60 $4 callgrind_control -d "$pid" >/dev/null 2>&1 || true
    sleep 3
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done' _ "$work" "$exe" "${STARTUP_SECONDS:-40}" "$as_user"
python3 - "$exe" "$out" "$work"/profile* <<'PY'
import re, sys
exe, out, profiles = sys.argv[1], sys.argv[2], sys.argv[3:]
objects, names, order, seen = {}, {}, [], set()
for path in profiles:
    current = None
    for line in open(path, errors="replace"):
        m = re.match(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        kind, key, name = m.groups()
        table = objects if kind.endswith("ob") else names
        if name:
            table[key] = name
        if kind == "ob":
            current = objects.get(key)
        elif kind == "fn" and current == exe:
            fn = re.sub(r"'\d+$", "", names[key])
            if fn not in seen and not fn.startswith(("0x", "(")):
                seen.add(fn)
                order.append(fn)
open(out, "w").write("".join(f + "\n" for f in order))
print(f"{len(order)} functions written to {out}")
PY
