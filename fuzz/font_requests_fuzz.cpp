// The record of font requests a program reads at its start from its cache folder: any bytes are read
// without harm, no more than its first 64 requests are sorted, and what is read back writes a record
// that reads back the same.
#include "fuzz/fuzz_common.h"
#include "tk/font_sorts.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FcInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tk::forget_font_sorts();
  tk::sort_ahead(qor_fuzz::as_text(data, size));
  qor_fuzz::require(tk::kept_font_sorts() <= 64, "no more than 64 requests are sorted ahead");
  const std::string record = tk::font_requests_record(64);
  tk::forget_font_sorts();
  tk::sort_ahead(record);
  qor_fuzz::require(tk::font_requests_record(64) == record, "a record read back writes itself again");
  tk::forget_font_sorts();
  return 0;
}
