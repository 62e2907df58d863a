// The JSON readers: any bytes are read or refused without harm, and whatever a reader reads is
// written out and read back by the same reader as the same value.
#include "fuzz/fuzz_common.h"
#include "text/json.h"

namespace {

using Reader = std::optional<nlohmann::ordered_json> (*)(std::string_view, std::string*);

void round_trip(std::string_view in, Reader read) {
  const auto value = read(in, nullptr);
  if (!value) return;
  for (const auto& format : {text::JsonFormat::compact(), text::JsonFormat::indented(2)}) {
    const std::string out = text::json_dumps(*value, format);
    // The byte-keeping reader is the one that reads an undecodable byte's \udcXX back as the byte;
    // the plain reader reads it as U+FFFD, so each is checked against itself.
    const auto back = read(out, nullptr);
    qor_fuzz::require(back.has_value(), "written JSON reads back");
    // NaN is never equal to itself; compare the written forms instead.
    qor_fuzz::require(text::json_dumps(*back, format) == out, "written JSON reads back as the same value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = qor_fuzz::as_text(data, size);
  round_trip(in, &text::json_loads);
  round_trip(in, &text::json_loads_bytes);
  return 0;
}
