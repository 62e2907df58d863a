// QOR Pixelmap as another program opens it: the verbs a host calls and the types it fills in. A host
// (the converter) includes this header and nothing deeper of the tool.
//
// Threads: every call runs on the thread of the Tk interpreter it is given, and the host's hooks are
// called on that thread too (video export calls `ExportHost::build_cmd` and the other members there,
// before its encoder starts on a worker).
//
// Lifetimes: the tool window owns its state and goes with its parent. It keeps what it needs of the
// host (the export host, shared), so the host may drop its PixelmapHost once the window stands.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qorpixelmap/render/export_host.h"

namespace tk {
class Interp;
}

namespace qorpixelmap {

// What the host application offers the tool when the tool runs inside it.
struct PixelmapHost {
  // What video export and Auto-Export need of the host: its encoder, its SOURCE text and its encoder
  // command. Null: they say they need the converter, as in the stand-alone tool.
  std::shared_ptr<ExportHost> export_host;
};

// Opens the tool in `interp`. With `parent` (a window of the host), the tool is a new toplevel of it;
// without, it fills the interpreter's root "." (the stand-alone start). Applies the display scaling,
// the title, the size and the minimum size, builds the tool and returns the window's path. `app` is
// what the host offers; left empty, the tool is as by itself. Errors of the construction reach the
// caller.
std::string open_window(tk::Interp& interp, std::optional<std::string> parent = std::nullopt,
                        PixelmapHost app = {});
// Closes the tool window `window` of `interp` as its own close button does: the tool state is saved
// and the window destroyed. Nothing happens when `window` is no open tool window.
void close_window(tk::Interp& interp, const std::string& window);
// The stand-alone start: makes the interpreter, opens the tool and runs until its window goes.
int main_standalone();

}  // namespace qorpixelmap
