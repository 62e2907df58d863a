#!/bin/bash
# Writes qorconvert/startup_order.txt: the functions of the converter's executable that run from its
# start until its first window stands idle, in the order the linker is to lay them out. Run it on a
# build of the converter after the start has changed much, then rebuild:
#   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" qorconvert/make_startup_order.sh build/qorconvert/qorconvert
# Needs valgrind (its callgrind tool); the program runs with fresh, empty settings folders.
set -euo pipefail
exe=$(readlink -f "${1:?the converter executable}")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export APPDATA=$work XDG_CONFIG_HOME=$work HOME=$work QORCONVERT_SI_PORT=$((20000 + RANDOM % 20000))
valgrind --tool=callgrind --demangle=no --dump-instr=no --callgrind-out-file="$work/profile" "$exe" \
  >"$work/log" 2>&1 &
pid=$!
# Under valgrind the start takes some fifty times as long; the window stands well within this.
sleep "${STARTUP_SECONDS:-40}"
callgrind_control -d "$pid" >/dev/null 2>&1 || true
sleep 3
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
python3 - "$exe" "$here/startup_order.txt" "$work"/profile* <<'PY'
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
