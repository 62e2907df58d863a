// What a host program needs to offer QOR Sync as one of its tools: open the tool's window and close
// it as its own close button would. Everything runs on the host interpreter's thread.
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
// caller has just made). Returns the window's path; the window owns its SyncApp, which goes when the
// window is destroyed.
std::string open_window(tk::Interp& interp, std::optional<std::string> parent = std::nullopt,
                        std::string prefill_left = {});

// Closes the tool window `window` of `interp` as its close button does (it may ask first while a
// sync runs); nothing happens when no tool window has that path.
void close_window(tk::Interp& interp, std::string_view window);

}  // namespace qorsync
