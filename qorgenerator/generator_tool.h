// QOR Generator as another program opens it: the verbs a host calls and the type it fills in. A host
// (the converter) includes this header and nothing deeper of the tool.
//
// Threads: every call runs on the thread of the Tk interpreter it is given; the host's callables are
// called on that thread too.
//
// Lifetimes: the tool window owns its panel and goes with its parent. It keeps its own copy of the
// host, which the host may drop once the window stands; what the host's callables refer to must
// outlive every tool window opened with them.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tk {
class Interp;
}

namespace qorgenerator {

// What the host application offers the panel when the generator runs inside it.
struct GeneratorHost {
  // The encoder executable the panel runs, read as the window opens; empty: the first "ffmpeg" on
  // the search path, else "ffmpeg".
  std::string ffmpeg_path;
  // The texts of the host's source and output folder fields, read each time the panel needs them;
  // unset, or nothing, when the host has no such field. May throw (a host window that has gone); the
  // generator counts that as empty.
  std::function<std::optional<std::string>()> source_folder;
  std::function<std::optional<std::string>()> output_folder;
};

// Opens the tool in `interp`. With `parent` (a window of the host), a new toplevel of it holding a
// fresh panel; without, it fills the interpreter's root "." (the stand-alone start, whose
// interpreter the caller has just made). `app` is what the host offers; left empty, the tool is as
// by itself. Returns the window's path. Nothing is kept from one call to the next; every call makes
// an independent window. Errors reach the caller.
std::string open_window(tk::Interp& interp, std::optional<std::string> parent = std::nullopt,
                        GeneratorHost app = {});

// Closes the tool window `window` as its own close button does: the page timers stop, the clock's
// audio and the preview beep stop, the settings are saved, and the window is destroyed. Nothing
// happens when `window` is no window that open_window made.
void close_window(tk::Interp& interp, const std::string& window);

}  // namespace qorgenerator
