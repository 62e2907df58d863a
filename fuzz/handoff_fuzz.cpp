// The hand-off message a second start of the converter sends: any bytes are paths or refused, and
// the paths sent are the paths received.
#include "fuzz/fuzz_common.h"
#include "qorconvert/window/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto files = qorconvert::parse_handoff(qor_fuzz::as_text(data, size));
  if (!files || files->empty()) return 0;
  const auto back = qorconvert::parse_handoff(qorconvert::encode_handoff(*files));
  qor_fuzz::require(back == files, "sent paths are received unchanged");
  return 0;
}
