// The number grammars: any text is a number or none, and a number's shortest form reads back as it.
#include <cmath>

#include "fuzz/fuzz_common.h"
#include "qorgenerator/core/state_files.h"
#include "text/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = qor_fuzz::as_text(data, size);
  if (const auto f = text::parse_float(in)) {
    const auto back = text::parse_float(text::float_repr(*f));
    qor_fuzz::require(back.has_value(), "a float's form reads back");
    qor_fuzz::require(std::isnan(*f) ? std::isnan(*back) : *back == *f, "a float's form reads back as it");
    (void)text::format_fixed(*f, 3);
    (void)text::round_half_even(*f, 2);
    (void)text::trunc_to_int(*f);
  }
  if (const auto i = text::parse_int(in)) {
    qor_fuzz::require(text::parse_int(std::to_string(*i)) == i, "an integer's form reads back as it");
  }
  (void)qorgenerator::whole_number_from_text(in);
  return 0;
}
