#include "qorconvert/window/window_system.h"

#include <tcl.h>

#include <string_view>

#include "tk/tk.h"

namespace qorconvert {

namespace fs = std::filesystem;

void _apply_win_icon(tk::Interp& /*root*/, const std::optional<fs::path>& /*ico_path*/) {}

namespace {

// Whether a tkdnd package is known on the package path of `interp`; the failed request makes Tcl
// read the package indexes first. Loading it needs Tk and happens when the root window is made.
bool knows_tkdnd(Tcl_Interp* interp) {
  return Tcl_Eval(interp,
                  "catch {package require qorconvert-no-such-package}; llength [package versions tkdnd]") ==
             TCL_OK &&
         std::string_view(Tcl_GetStringResult(interp)) != "0";
}

// The answer, once asked: -1 while nobody has asked.
int dnd_answer = -1;

}  // namespace

bool DND_AVAILABLE() {
  if (dnd_answer < 0) {
    // Nobody has handed us an interpreter to ask: a bare one is made for the question.
    Tcl_Interp* interp = Tcl_CreateInterp();
    dnd_answer = Tcl_Init(interp) == TCL_OK && knows_tkdnd(interp) ? 1 : 0;
    Tcl_DeleteInterp(interp);
  }
  return dnd_answer == 1;
}

bool DND_AVAILABLE(tk::Interp& interp) {
  if (dnd_answer < 0) {
    // The request leaves the interpreter's result behind; it is set back as it was.
    Tcl_Interp* raw = interp.raw();
    Tcl_Obj* result = Tcl_GetObjResult(raw);
    Tcl_IncrRefCount(result);
    dnd_answer = knows_tkdnd(raw) ? 1 : 0;
    Tcl_SetObjResult(raw, result);
    Tcl_DecrRefCount(result);
  }
  return dnd_answer == 1;
}

}  // namespace qorconvert
