#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang's libFuzzer (under AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a short bounded time from its seed corpus in
# fuzz/corpus/<name>/. FUZZ_SECONDS (default 20) is each target's time, FUZZ_JOBS (default: three
# quarters of the cores) how many run at once, BUILD_DIR (default build-asan, the sanitizer run's build) the
# build folder. Arguments name the targets to run (default: all). Inputs that fail are kept in
# $BUILD_DIR/findings/, and the run fails when there is one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# One target (the runs below start this): new inputs go to the scratch corpus, never into the tree's
# seeds; the environment comes from the run that started it.
if [ "${1:-}" = "--one" ]; then
  name="$2" corpus="$FUZZ_SCRATCH/$2" log="$FUZZ_SCRATCH/$2.log"
  mkdir -p "$corpus"
  if "$BUILD_DIR/fuzz/${name}_fuzz" "$corpus" "$root/fuzz/corpus/$name" -max_total_time="$FUZZ_SECONDS" \
      -timeout=10 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$BUILD_DIR/findings/$name-" > "$log" 2>&1; then
    runs=$(grep -o 'number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz $name: $runs runs, no finding"
  else
    echo "fuzz $name: FINDING"
    tail -n 60 "$log"
  fi
  exit 0
fi
build="${BUILD_DIR:-$root/build-asan}"
seconds="${FUZZ_SECONDS:-20}"
jobs="${FUZZ_JOBS:-$(( ($(nproc) * 3 + 3) / 4 ))}"

"$root/scripts/deps.sh"
"$root/scripts/configure-sanitized.sh" "$build"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*_fuzz.cpp; do
    name="$(basename "$src" .cpp)"
    targets+=("${name%_fuzz}")
  done
fi
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/%/_fuzz}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/findings"
source "$root/scripts/sanitizer-env.sh"
export LD_PRELOAD="$build/libqor_keep_loaded.so"

# The sync target opens a real window: the whole run gets one virtual display, and each target runs
# in a fresh shell of this script (--one NAME), which writes one status line.
printf '%s\n' "${targets[@]}" | FUZZ_SCRATCH="$scratch" BUILD_DIR="$build" FUZZ_SECONDS="$seconds" \
  xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" xargs -P "$jobs" -I{} bash "$root/scripts/fuzz.sh" --one {} > "$scratch/summary" || true
cat "$scratch/summary"
passed=$(grep -c ' no finding$' "$scratch/summary" || true)
failed=$(( ${#targets[@]} - passed ))
echo "fuzz targets: $passed passed, $failed failed"
if [ "$failed" -ne 0 ]; then
  echo "inputs that fail are in $build/findings/"
  exit 1
fi
