// QOR Sync as another program opens it: the verbs a host calls. A host (the converter) includes this
// header and nothing deeper of the tool.
//
// Threads: every call runs on the thread of the Tk interpreter it is given.
//
// Lifetimes: the tool window owns its state and goes with its parent. Its automatic jobs belong to
// the interpreter and go on after the window closes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tk {
class Interp;
}

namespace qorsync {

// What the host application offers the tool when the tool runs inside it: a plain struct, read once
// as the window opens (the tool calls nothing of its host afterwards, so the host may drop it once
// the window stands).
struct SyncHost {
  // The folder proposed as the first pair's left folder (empty: none), when the window starts with
  // no profile applied and both folders of that pair empty.
  std::string prefill_left;
};

// Opens the tool in `interp`. With `parent` (a window of the host), the tool is a new toplevel of
// it; without, it fills the interpreter's root "." (the stand-alone start, whose interpreter the
// caller has just made). `host` is what the host offers; left empty, the tool is as by itself.
// Returns the window's path; the window owns its SyncApp, which goes when the window is destroyed.
// Errors of the construction reach the caller.
std::string open_window(tk::Interp& interp, std::optional<std::string> parent = std::nullopt,
                        SyncHost host = {});

// Closes the tool window `window` of `interp` as its close button does (it may ask first while a
// sync runs); nothing happens when no tool window has that path.
void close_window(tk::Interp& interp, std::string_view window);

}  // namespace qorsync
