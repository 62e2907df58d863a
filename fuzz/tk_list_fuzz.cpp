// Tcl lists and texts through the Tk binding (the drop data of a drag and drop is split this way):
// any bytes go into Tcl and come back unchanged, a list splits or is refused, and what splits joins
// into a list that splits the same.
#include <vector>

#include "fuzz/fuzz_common.h"
#include "tk/tk.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Sets up Tcl's process-wide state, as the first list split (or interpreter) of a program does.
  (void)tk::split_list("");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(qor_fuzz::as_text(data, size));
  qor_fuzz::require(tk::Obj(in).str() == in, "a text comes back from Tcl unchanged");
  std::vector<std::string> items;
  try {
    items = tk::split_list(in);
  } catch (const tk::Error&) {
    return 0;
  }
  qor_fuzz::require(tk::split_list(tk::merge_list(items)) == items, "a joined list splits the same");
  return 0;
}
