// Output naming and the output record kept beside the scanned source.
#include <filesystem>
#include <system_error>

#include "qorconvert/app.h"

namespace qorconvert {

void RaraViduzevApp::_manifest_save() {
  // Only a scanned source folder that still exists has a record to keep.
  if (quick_mode || !source_root) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(*source_root, ec)) return;
}

}  // namespace qorconvert
