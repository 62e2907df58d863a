#include <tcl.h>
#include <tk.h>

#include <cstdio>

int main() {
  Tcl_FindExecutable(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  Tcl_Eval(interp, "wm title . {QOR Sync}");
  Tk_MainLoop();
  return 0;
}
