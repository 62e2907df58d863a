// What the pixel-map tool's window tests share: a private settings folder for the test process, and
// dialogs answered by the test instead of the user.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qorpixelmap/pixelmap_app.h"
#include "qorpixelmap/tests/temp_dir.h"

namespace qorpixelmap::testing {

// Every test process gets a private settings folder before anything computes its paths.
inline const std::filesystem::path& settings_root() {
  static TempDir dir;
  static bool set = (::setenv("APPDATA", dir.path().c_str(), 1), true);
  (void)set;
  return dir.path();
}

// Each dialog the tool runs is noted in `dialogs` (its words) and answered with `answer` as it
// stands then; both must outlive the tool.
inline void answer_dialogs(PixelmapApp& app, std::vector<std::vector<std::string>>& dialogs,
                           const std::string& answer) {
  app.dialog_hook = [&dialogs, &answer](const std::vector<tk::Obj>& words) {
    std::vector<std::string> w;
    for (const auto& o : words)
      w.push_back(o.str());
    dialogs.push_back(w);
    return answer;
  };
}

}  // namespace qorpixelmap::testing
