// The generator's presets file and last-state file: any content reads as checked sections (or as
// nothing) without harm, and every preset entry gives what loading it applies.
#include "fuzz/fuzz_common.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/state_files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The files live in the per-user settings folder: point it at the scratch folder.
  ::setenv("APPDATA", qor_fuzz::scratch().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = qor_fuzz::as_text(data, size);
  for (const std::filesystem::path& file : {qorgenerator::PRESETS_FILE(), qorgenerator::STATE_FILE()}) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(in.data(), static_cast<std::streamsize>(in.size()));
  }
  const auto presets = qorgenerator::load_presets();
  qor_fuzz::require(presets.is_object(), "presets read as an object");
  for (const auto& [name, entry] : presets.items()) {
    (void)qorgenerator::preset_sections_to_apply(entry);
    (void)qorgenerator::is_importable_preset(entry);
  }
  const auto state = qorgenerator::load_generator_state();
  qor_fuzz::require(state.is_object(), "the state reads as an object");
  return 0;
}
