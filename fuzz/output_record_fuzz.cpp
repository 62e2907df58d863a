// The converter's output record in an output folder: any file content is read or set aside without
// harm, and every entry reads as checked values.
#include "fuzz/fuzz_common.h"
#include "qorconvert/media/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path folder = qor_fuzz::scratch() / "out";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = qorconvert::manifest_path(folder);
  qor_fuzz::write_input(std::filesystem::relative(file, qor_fuzz::scratch()).string(), qor_fuzz::as_text(data, size));
  const qorconvert::OutputManifest m = qorconvert::read_manifest(folder);
  if (m.state != qorconvert::OutputManifest::State::ok) return 0;
  qor_fuzz::require(m.files.is_object(), "a record read holds an object of files");
  for (const auto& [key, entry] : m.files.items()) {
    (void)qorconvert::_manifest_key(key);
    (void)qorconvert::parse_entry(entry);
  }
  return 0;
}
