// The converter's main as the program runs it, for a test that looks at the window it starts: the
// standard streams and the compose cache set up as main sets them, libmpv loaded ahead as the
// program loads it, the file dialogs installed, and the window closed through its close button.
#pragma once

#include <functional>
#include <vector>

#include "platform/compose_cache.h"
#include "platform/process.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/player.h"
#include "qorconvert/window/startup.h"

namespace qorconvert::test {

// Runs main with `args` (after the program's name); `look` runs once on the started window, from
// its first turn of the event loop. False when main failed or `look` never ran.
inline bool run_main_and_look(const std::vector<const char*>& args, const std::function<void(RaraViduzevApp&)>& look) {
  platform::ensure_standard_streams();
  platform::use_compose_cache();
  preload_mpv_for_lists = true;
  std::vector<const char*> argv{"qorconvert"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  bool looked = false;
  const int rc = run_main(static_cast<int>(argv.size()) - 1, argv.data(), [&](RaraViduzevApp& app) {
    install_file_dialogs(app);
    app.root.after(
        0,
        [&app, &looked, &look] {
          look(app);
          looked = true;
          app.root.call({tk::Obj(app.root.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}))});
        },
        ".");
  });
  return rc == 0 && looked;
}

}  // namespace qorconvert::test
