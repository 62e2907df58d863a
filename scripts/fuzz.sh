#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang's libFuzzer (under AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a short bounded time from its seed corpus in
# fuzz/corpus/<name>/. FUZZ_SECONDS (default 20) is each target's time, FUZZ_JOBS (default: half
# the cores) how many run at once, BUILD_DIR (default build-asan, the sanitizer run's build) the
# build folder. Arguments name the targets to run (default: all). Inputs that fail are kept in
# $BUILD_DIR/findings/, and the run fails when there is one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-asan}"
seconds="${FUZZ_SECONDS:-20}"
jobs="${FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}"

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

# One target: new inputs go to a scratch corpus, never into the tree's seeds.
run_one() {
  local name="$1" corpus="$scratch/$1"
  mkdir -p "$corpus"
  if "$build/fuzz/${name}_fuzz" "$corpus" "$root/fuzz/corpus/$name" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$name-" > "$scratch/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$name.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz $name: FINDING"
    tail -n 60 "$scratch/$name.log"
    return 1
  fi
}
export -f run_one
export build root seconds scratch

# The sync target opens a real window: the whole run gets one virtual display.
printf '%s\n' "${targets[@]}" | xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" \
  xargs -P "$jobs" -I{} bash -c 'run_one {}' > "$scratch/summary" || true
cat "$scratch/summary"
failed=$(grep -c ': FINDING$' "$scratch/summary" || true)
echo "fuzz targets: $(( ${#targets[@]} - failed )) passed, $failed failed"
if [ "$failed" -ne 0 ]; then
  echo "inputs that fail are in $build/findings/"
  exit 1
fi
