#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under a virtual X display.
# Extra arguments go to ctest (for example: -R Ltc).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"

# A private settings folder, cache folder and a silent ALSA device, so tests never touch the
# user's own settings, caches or sound card.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/appdata" "$scratch/xdg" "$scratch/cache"
cat > "$scratch/asound.conf" <<'ALSA'
pcm.!default { type null }
ALSA
export APPDATA="$scratch/appdata"
export XDG_CONFIG_HOME="$scratch/xdg"
export XDG_CACHE_HOME="$scratch/cache"
export ALSA_CONFIG_PATH="$scratch/asound.conf"
export QOR_TEST_SCRATCH="$scratch"

xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" \
  ctest --test-dir "$build" --parallel "$(nproc)" --output-on-failure --timeout 300 "$@"
