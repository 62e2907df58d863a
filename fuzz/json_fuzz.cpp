// The JSON reader: any bytes are read or refused without harm, and whatever is read is written out
// and read back as the same value.
#include "fuzz/fuzz_common.h"
#include "text/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = qor_fuzz::as_text(data, size);
  (void)text::json_loads(in);
  const auto value = text::json_loads_bytes(in);
  if (!value) return 0;
  for (const auto& format : {text::JsonFormat::compact(), text::JsonFormat::indented(2)}) {
    const std::string out = text::json_dumps(*value, format);
    const auto back = text::json_loads(out);
    qor_fuzz::require(back.has_value(), "written JSON reads back");
    // NaN is never equal to itself; compare the written forms instead.
    qor_fuzz::require(text::json_dumps(*back, format) == out, "written JSON reads back as the same value");
  }
  return 0;
}
