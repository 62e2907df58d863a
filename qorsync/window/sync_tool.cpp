// The host's verbs of sync_tool.h and the stand-alone start: each tool window owns its SyncApp,
// found again by the window's path.
#include "qorsync/sync_tool.h"

#include <memory>
#include <string>
#include <utility>

#include "qorsync/window/sync_app.h"
#include "ui/first_view.h"
#include "ui/window_owned.h"

namespace qorsync {

namespace {

// The window owns its SyncApp (see ui::WindowOwned).
ui::WindowOwned<SyncApp>& apps() {
  static ui::WindowOwned<SyncApp> all;
  return all;
}

void adopt(tk::Interp& interp, const std::string& win, std::unique_ptr<SyncApp> app) {
  apps().adopt(interp, win, std::move(app), {}, [](SyncApp* gone) { SyncApp::release(gone); });
}

int next_window_number = 0;

}  // namespace

SyncApp* sync_app_of(tk::Interp& interp, std::string_view window) {
  return apps().find(interp, window);
}

void close_window(tk::Interp& interp, std::string_view window) {
  if (SyncApp* app = sync_app_of(interp, window)) app->_on_close();
}

std::string open_window(tk::Interp& interp, std::optional<std::string> parent, SyncHost host) {
  std::string win;
  bool standalone = !parent.has_value();
  if (parent) {
    win = (*parent == "." ? std::string() : *parent) + ".qorsync" + std::to_string(++next_window_number);
    interp.call({"toplevel", win});
  } else {
    win = ".";
  }
  apply_hidpi(interp, win);
  adopt(interp, win, std::make_unique<SyncApp>(interp, win, standalone, std::move(host.prefill_left), &interp));
  // Laid out in full before it maps, as the other tools' windows are: each widget draws once.
  ui::lay_out_before_showing(interp, win);
  return win;
}

int main_standalone() {
  enable_hidpi();
  return ui::run_standalone("QorSync", "QOR Sync", apps(), [](tk::Interp& interp) { open_window(interp); });
}

}  // namespace qorsync
