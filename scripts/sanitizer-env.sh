# Sourced by the sanitizer and fuzz runs: what every sanitized process (the tools' own programs that
# tests start too) is told. Leaks that the libraries named in lsan.supp allocate themselves are
# passed over; to tell those from ours, each allocation keeps only the allocator's frame and its
# caller's (malloc_context_size=2, see lsan.supp), so reports of ours show where the block was
# allocated, not the whole way there (run a test again with malloc_context_size=30 to see that).
_qor_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:check_initialization_order=1:strict_init_order=1:handle_abort=1:malloc_context_size=2"
export LSAN_OPTIONS="suppressions=$_qor_scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
unset _qor_scripts
