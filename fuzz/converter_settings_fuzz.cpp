// The converter's settings file: any text is read or refused without harm, and the settings that a
// read gives are written and read back as the same settings.
#include "fuzz/fuzz_common.h"
#include "qorconvert/core/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qorconvert::ConverterConfig defaults;
  const auto read = qorconvert::read_config_text(qor_fuzz::as_text(data, size), defaults);
  if (!read) return 0;
  const std::string text = qorconvert::config_to_text(read->config);
  const auto again = qorconvert::read_config_text(text, defaults);
  qor_fuzz::require(again.has_value(), "written settings read back");
  qor_fuzz::require(again->config == read->config, "written settings read back the same");
  return 0;
}
