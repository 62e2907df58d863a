// The pixel-map tool's project file and its tool state file: any content loads or is refused with the
// model's error, and a loaded project is written and read back as the same project.
#include "fuzz/fuzz_common.h"
#include "qorpixelmap/model/model.h"
#include "qorpixelmap/model/tool_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = qor_fuzz::write_input("project.json", qor_fuzz::as_text(data, size));
  try {
    const qorpixelmap::Project p = qorpixelmap::Project::load(file);
    const std::filesystem::path again = qor_fuzz::scratch() / "again.json";
    p.save(again);
    qor_fuzz::require(qorpixelmap::Project::load(again) == p, "a saved project loads the same");
  } catch (const qorpixelmap::ModelError&) {
  }
  // The state file is read, and one it cannot use moved aside: write it afresh each time.
  const std::filesystem::path state = qor_fuzz::write_input("state.json", qor_fuzz::as_text(data, size));
  (void)qorpixelmap::read_tool_state(state);
  std::error_code ec;
  std::filesystem::remove(qor_fuzz::scratch() / "state.json.bad", ec);
  return 0;
}
