#!/usr/bin/env bash
# Installs what is missing, builds, and starts QOR Convert with any paths given.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" >&2
exec "$build/qorconvert/qorconvert" "$@"
