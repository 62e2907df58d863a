// Opening the generator: as a toplevel window of a host application (the facade's open_window, in
// generator_tool.cpp), or on its own with a Tk root of its own. Both forms give the same window
// (title, size, minimum size, background, one QORGeneratorTab filling it) and the same close
// sequence: stop the clock audio, stop the A/V-sync beep, save the last settings (each step guarded
// on its own), destroy the window.
//
// Threads: UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "tk/tk.h"

namespace qorgenerator {

class GeneratorHost;

inline constexpr std::string_view WINDOW_TITLE =
    "QOR Generator \u2014 LTC timecode, test patterns & A/V sync";

// The stand-alone program's window class, also its Tk application name.
inline constexpr std::string_view WINDOW_CLASS = "QorGenerator";

// How the window's DPI is read (tests stand in for other displays).
extern DpiReader window_dpi_reader;

// The work the window's start leaves until it is needed, each step on its own. A step set to false
// runs at the start instead: tests do so to compare what the user sees either way.
struct DeferredSteps {
  // The pages behind the LTC page are built when first shown (PageBuild::on_first_use).
  bool pages = true;
  // Stand-alone: the X input methods stay off until the first view is drawn.
  bool input_methods = true;
  // Stand-alone: tkdnd is loaded with the A/V Sync page, not before the window shows.
  bool tkdnd = true;
};
extern DeferredSteps window_deferred_steps;


// Loads the tkdnd extension into `interp` when it is installed, so the pages built afterwards take
// drops; whether it is present now. The host program loads it itself; the stand-alone window
// calls this when it builds its A/V Sync page, the one page that takes drops.
bool load_tkdnd(tk::Interp& interp);

// Fills `window` (a new toplevel, or the root ".") with the generator: the settings folder at the
// first call, the display scaling, the title, the size, the minimum size and the background, one
// panel, and the close sequence on the close button. `shown` runs once the first view has been
// drawn. The facade's open_window and the stand-alone form both build their window with it.
// `app` (null: none) is copied.
void build_window(tk::Interp& interp, const std::string& window, const GeneratorHost* app,
                  tk::Callback shown = {});

// The stand-alone form on `interp`'s root window "." (made by the caller after
// enable_hidpi), with tkdnd loaded where it is installed once the A/V Sync page is built.
// Returns ".".
std::string open_window_standalone(tk::Interp& interp, const GeneratorHost* app = nullptr);

// The panel of a window that open_window made (its `_qg_tab`), or null.
QORGeneratorTab* generator_tab_of(std::string_view window);

// The close sequence on `tab`, then `destroy`: the page timers stop, the clock's audio and the
// preview beep stop, the settings are saved. Each of these steps swallows its errors.
void run_close_sequence(QORGeneratorTab& tab, const std::function<void()>& destroy);

// The stand-alone start: DPI awareness, an own Tk root, the window, the event loop until the
// window closes. Returns the process exit status.
int main();

}  // namespace qorgenerator
