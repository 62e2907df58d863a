#include "qorgenerator/window/window_entry.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "platform/paths.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/engine/audio_output.h"
#include "qorgenerator/window/widgets.h"
#include "ui/dpi.h"
#include "ui/first_view.h"

namespace qorgenerator {

DpiReader window_dpi_reader = read_window_dpi;
DeferredSteps window_deferred_steps;

namespace {

// Each window's panel, kept until the window goes.
std::map<std::string, std::unique_ptr<QORGeneratorTab>, std::less<>>& panels() {
  static auto* map = new std::map<std::string, std::unique_ptr<QORGeneratorTab>, std::less<>>();
  return *map;
}

}  // namespace

void build_window(tk::Interp& interp, const std::string& window, const GeneratorHost* app, tk::Callback shown) {
  // The settings folder is made once, before the first window.
  static const bool folder_made = (ensure_config_dir(), true);
  (void)folder_made;
  apply_hidpi(interp, window, window_dpi_reader);
  choose_ui_font(interp);
  interp.call({"wm", "title", window, WINDOW_TITLE});
  // Scaled sizes are kept within the screen: at 150% the start-up size is taller than a 1080-line
  // screen.
  const std::string geometry = ui::fit_geometry_to_screen(interp, window, scale_geometry("1400x860"));
  interp.call({"wm", "geometry", window, geometry});
  interp.call({window, "configure", "-background", BG});
  const auto [min_w, min_h] = ui::fit_to_screen(interp, window, px(1000), px(640));
  interp.call({"wm", "minsize", window, min_w, min_h});
  const std::string panel_path = (window == "." ? std::string() : window) + ".qg_tab";
  // The window shows the LTC page first; the others are built when first opened.
  auto panel = std::make_unique<QORGeneratorTab>(
      interp, panel_path, app,
      window_deferred_steps.pages ? QORGeneratorTab::PageBuild::on_first_use : QORGeneratorTab::PageBuild::all);
  interp.call({"pack", panel_path, "-fill", "both", "-expand", 1});
  panel->_plan_first_page_width(std::stoll(geometry.substr(0, geometry.find('x'))));
  ui::lay_out_before_showing(interp, window, std::move(shown), panel->_hold_first_page_until_laid_out());
  QORGeneratorTab* tab = panel.get();
  panels()[window] = std::move(panel);
  interp.on_destroy(window, [window] { panels().erase(window); });
  const std::string close = interp.command(window, [&interp, tab, window] {
    run_close_sequence(*tab, [&interp, window] { interp.call({"destroy", window}); });
  });
  interp.call({"wm", "protocol", window, "WM_DELETE_WINDOW", close});
}

void run_close_sequence(QORGeneratorTab& tab, const std::function<void()>& destroy) {
  // A second close request while the first waits on its box (a state that could not be saved),
  // from the window manager or from the host closing, is the same close.
  if (std::exchange(tab.closing_, true)) return;
  // The preview loops and a pending beep restart first: nothing may tick or start a sound while
  // the window goes.
  try {
    tab._stop_page_timers();
  } catch (...) {
  }
  try {
    tab._stop_clock_audio();
  } catch (...) {
  }
  try {
    tab._stop_avsync_audio();
  } catch (...) {
  }
  try {
    tab._autosave_state();
  } catch (...) {
  }
  destroy();
}

bool load_tkdnd(tk::Interp& interp) {
  try {
    interp.call({"package", "require", "tkdnd"});
    return true;
  } catch (const std::exception&) {
    // Not installed or not loadable here: the pages say so and their buttons still work.
    return false;
  }
}

std::string open_window_standalone(tk::Interp& interp, const GeneratorHost* app) {
  // Only the A/V Sync page takes drops: tkdnd (its library and scripts) is loaded when that page
  // is built, not before the window first shows.
  // The host's window keeps its input methods as they are: only the program's own are its to turn.
  if (!window_deferred_steps.tkdnd) load_tkdnd(interp);
  build_window(interp, ".", app,
               window_deferred_steps.input_methods ? ui::hold_input_methods(interp) : tk::Callback());
  if (QORGeneratorTab* tab = generator_tab_of(".")) tab->load_tkdnd_with_avsync_page();
  return ".";
}

QORGeneratorTab* generator_tab_of(std::string_view window) {
  const auto it = panels().find(window);
  return it == panels().end() ? nullptr : it->second.get();
}

int main() {
  // Whether the audio library loads is found out beside the window system's start: the first page
  // asks as it is built, and finding out loads the library and its own.
  std::thread audio_probe([] { (void)AUDIO_OUTPUT_AVAILABLE(); });
  struct Joined {
    std::thread& t;
    ~Joined() {
      if (t.joinable()) t.join();
    }
  } joined{audio_probe};
  try {
    enable_hidpi();
    platform::remove_retired_cache_files();
    // The program's own window class and application name, as the other tools have theirs: the
    // desktop tells its windows apart from every other Tk program's ("Tk").
    tk::InterpOptions options;
    options.class_name = std::string(WINDOW_CLASS);
    tk::Interp interp(options);
    open_window_standalone(interp);
    // The worker outlives the window; when the program ends with it, what is still queued or
    // rendering is cancelled so that no temporary and no encoder is left behind.
    const std::shared_ptr<RenderEngine> engine = generator_tab_of(".")->render_engine();
    interp.main_loop();
    engine->cancel_all_and_wait(std::chrono::seconds(10));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace qorgenerator
