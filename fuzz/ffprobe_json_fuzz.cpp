// What ffprobe prints about a file (or what a broken or hostile file makes it print): any text gives
// a result or the failure value without harm.
#include "fuzz/fuzz_common.h"
#include "qorconvert/media/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)qorconvert::parse_probe_json(qor_fuzz::as_text(data, size));
  return 0;
}
