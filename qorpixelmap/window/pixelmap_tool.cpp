// The host's verbs of pixelmap_tool.h and the windows they open: each tool window owns its
// PixelmapApp, found again by the window's path.
#include "qorpixelmap/pixelmap_tool.h"

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/paint.h"
#include "qorpixelmap/window/dpi.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "ui/dpi.h"
#include "ui/first_view.h"
#include "ui/window_owned.h"

namespace qorpixelmap {

namespace {

ui::WindowOwned<PixelmapApp>& apps() {
  static ui::WindowOwned<PixelmapApp> all;
  return all;
}

// The window owns its PixelmapApp (see ui::WindowOwned). When the window goes without the tool's own
// close (together with its parent, the converter's window closing first), the state is saved then.
void adopt(tk::Interp& interp, const std::string& win, std::unique_ptr<PixelmapApp> app) {
  apps().adopt(interp, win, std::move(app), [](PixelmapApp* gone) {
    if (!gone->destroyed) {
      gone->destroyed = true;
      // No window is left to tell it in: the error stream is.
      std::string error;
      if (!gone->_write_tool_state(&error))
        std::cerr << platform::save_failure_notice(module_paths().STATE_FILE, error) << std::endl;
    }
  });
}

int next_window_number = 0;

}  // namespace

std::string open_window(tk::Interp& interp, std::optional<std::string> parent, PixelmapHost app) {
  if (!IMAGING_AVAILABLE)
    throw std::runtime_error("The pixel-map tool needs the raster image library, which is not available.");
  std::string win;
  const bool standalone = !parent.has_value();
  if (parent) {
    win = (*parent == "." ? std::string() : *parent) + ".qorpixelmap" + std::to_string(++next_window_number);
    interp.call({"toplevel", win});
  } else {
    win = ".";
  }
  apply_hidpi(interp, win);
  interp.call({"wm", "title", win, WINDOW_TITLE});
  // The scaled sizes stay within the screen the window opens on (1500x900 at 150% is 2250x1350).
  interp.call({"wm", "geometry", win, ui::fit_geometry_to_screen(interp, win, scale_geometry("1500x900"))});
  interp.call({win, "configure", "-background", BG});
  const auto [min_w, min_h] = ui::fit_to_screen(interp, win, px(1100), px(700));
  interp.call({"wm", "minsize", win, min_w, min_h});
  // Input methods stay off until the window's first view is drawn (ui::hold_input_methods).
  tk::Callback give_back = ui::hold_input_methods(interp);
  try {
    auto made = std::make_unique<PixelmapApp>(interp, win, &app, standalone);
    made->_give_back_input_methods = give_back;
    adopt(interp, win, std::move(made));
  } catch (...) {
    if (give_back) give_back();
    if (parent) {
      try {
        interp.call({"destroy", win});
      } catch (const tk::Error&) {
      }
    }
    throw;
  }
  return win;
}

void close_window(tk::Interp& interp, const std::string& window) {
  if (PixelmapApp* p = find_pixelmap_app(interp, window)) p->_on_close();
}

PixelmapApp* pixelmap_app_of(tk::Interp& interp, std::string_view window) {
  PixelmapApp* a = apps().find(interp, window);
  if (a && !a->destroyed) a->_build_pending_tabs();
  return a;
}

PixelmapApp* find_pixelmap_app(tk::Interp& interp, std::string_view window) {
  return apps().find(interp, window);
}

int main_standalone() {
  enable_hidpi();
  return ui::run_standalone("QorPixelmap", "QOR Pixelmap", apps(),
                            [](tk::Interp& interp) { set_window_pid(interp, open_window(interp)); });
}

}  // namespace qorpixelmap
