#!/usr/bin/env bash
# Builds the suite with clang under AddressSanitizer and UndefinedBehaviorSanitizer (every undefined
# behaviour fatal) and runs every test on it under the README's test command, leak checking on.
# BUILD_DIR (default: build-asan) picks the build folder; extra arguments go to ctest (for example:
# -R Wildcard). Leaks inside the libraries named in scripts/lsan.supp are not ours to mend and are
# passed over; any other report fails the test that made it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-asan}"

"$root/scripts/deps.sh"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQOR_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize"
fi

# Every process of ours that a test starts (the tools' own programs too) inherits these.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:check_initialization_order=1:strict_init_order=1:handle_abort=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
BUILD_DIR="$build" exec "$root/scripts/test.sh" "$@"
