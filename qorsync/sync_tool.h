// QOR Sync as another program opens it: the verbs a host calls. A host (the converter) includes this
// header and nothing deeper of the tool.
//
// Threads: every call runs on the thread of the Tk interpreter it is given.
//
// What the host gives: only the folder it proposes for the first pair's left side, read once as the
// window opens. The tool calls nothing of its host afterwards, so there is no host object to keep.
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

// Opens the tool in `interp`. With `parent` (a window of the host), the tool is a new toplevel of
// it; without, it fills the interpreter's root "." (the stand-alone start, whose interpreter the
// caller has just made). `prefill_left` (empty: none) is proposed as the first pair's left folder
// when the window starts with no profile applied and both folders of that pair empty. Returns the window's path; the window
// owns its SyncApp, which goes when the window is destroyed. Errors of the construction reach the
// caller.
std::string open_window(tk::Interp& interp, std::optional<std::string> parent = std::nullopt,
                        std::string prefill_left = {});

// Closes the tool window `window` of `interp` as its close button does (it may ask first while a
// sync runs); nothing happens when no tool window has that path.
void close_window(tk::Interp& interp, std::string_view window);

}  // namespace qorsync
