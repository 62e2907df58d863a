# Sourced by the sanitizer and fuzz runs: what every sanitized process (the tools' own programs that
# tests start too) is told. Leaks inside the libraries named in lsan.supp are passed over.
_qor_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:check_initialization_order=1:strict_init_order=1:handle_abort=1"
export LSAN_OPTIONS="suppressions=$_qor_scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
unset _qor_scripts
