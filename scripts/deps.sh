#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the suite need.
# Only what is missing is installed; when everything is present this is a quick no-op.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git lld lld-16
  # the sanitizer and fuzz runs: clang, its sanitizer and libFuzzer runtimes, the stack symbolizer
  clang-14 libclang-rt-14-dev llvm-14
  # libraries
  tcl-dev tk-dev tkdnd libutf8proc-dev libmpv-dev portaudio19-dev nlohmann-json3-dev libzip-dev
  libcairo2-dev libfreetype-dev libfontconfig-dev libpixman-1-dev libjpeg62-turbo-dev libpng-dev
  fonts-dejavu-core fonts-noto-core fonts-symbola fonts-droid-fallback
  # media tools called at run time
  ffmpeg
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libltc-dev
  xvfb xauth x11-utils xdotool imagemagick libjpeg-turbo-progs python3 python3-pil python3-openpyxl rsync util-linux strace pciutils
  locales
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
