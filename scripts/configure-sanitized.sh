#!/usr/bin/env bash
# Configures (once) the clang build that the sanitizer run and the fuzz run share: AddressSanitizer
# and UndefinedBehaviorSanitizer (every undefined behaviour fatal) on all code, libFuzzer's coverage
# on all code, the fuzz targets in fuzz/ included, benchmarks left out; and the library that the
# runs preload (scripts/keep_loaded.c, as <build folder>/libqor_keep_loaded.so). Usage:
# configure-sanitized.sh <build folder>.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
mkdir -p "$build"
if [ ! -f "$build/libqor_keep_loaded.so" ] || [ "$root/scripts/keep_loaded.c" -nt "$build/libqor_keep_loaded.so" ]; then
  clang-14 -shared -fPIC -O1 -o "$build/libqor_keep_loaded.so" "$root/scripts/keep_loaded.c"
fi
if [ -f "$build/build.ninja" ]; then exit 0; fi
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# -O1 with line tables: the sanitizers' own advice for a usable speed, every report still gives file
# and line, and the whole suite builds in about half the time the release flags would take.
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DQOR_BUILD_BENCH=OFF -DQOR_BUILD_FUZZ=ON \
  -DCMAKE_C_FLAGS="$sanitize -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="$sanitize -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize"
