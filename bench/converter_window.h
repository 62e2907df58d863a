// The converter's main window as the program opens it, for the benchmarks that measure it: its own
// settings folder (APPDATA) and a Tk interpreter of its own, at the start-up size.
#pragma once

#include <memory>

#include "qorconvert/core/definitions.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "tk/tk.h"

namespace qor::bench {

struct ConverterWindow {
  ConverterWindow() : appdata("APPDATA", dir.path().string()) {
    qorconvert::create_config_dir();
    interp = std::make_unique<tk::Interp>();
    app = std::make_unique<qorconvert::RaraViduzevApp>(*interp);
    interp->call({"wm", "geometry", ".", "1100x740"});
    interp->update();
  }
  ~ConverterWindow() {
    app.reset();
    interp.reset();
  }
  qor::test::TempDir dir;
  qorconvert::test::ScopedEnv appdata;
  std::unique_ptr<tk::Interp> interp;
  std::unique_ptr<qorconvert::RaraViduzevApp> app;
};

}  // namespace qor::bench
