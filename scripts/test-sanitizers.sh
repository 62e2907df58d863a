#!/usr/bin/env bash
# Builds the suite with clang under AddressSanitizer and UndefinedBehaviorSanitizer (every undefined
# behaviour fatal) and runs every test on it as the README's test command does, leak checking on.
# BUILD_DIR (default: build-asan, which scripts/fuzz.sh shares) picks the build folder; extra
# arguments go to ctest (for example: -R Wildcard). Any sanitizer report fails the test that made it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-asan}"

"$root/scripts/deps.sh"
"$root/scripts/configure-sanitized.sh" "$build"
source "$root/scripts/sanitizer-env.sh"
export LD_PRELOAD="$build/libqor_keep_loaded.so"
BUILD_DIR="$build" exec "$root/scripts/test.sh" "$@"
