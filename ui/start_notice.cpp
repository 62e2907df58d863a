#include "ui/start_notice.h"

namespace ui {

std::string show_start_notice(tk::Interp& interp, const std::string& parent, const std::string& title,
                              const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  std::string text;
  for (const std::string& line : lines)
    text += (text.empty() ? "" : "\n") + line;
  const std::string box = (parent == "." ? "" : parent) + ".start_notice";
  try {
    if (interp.call({"winfo", "exists", box}) == "1") interp.call({"destroy", box});
    interp.call({"toplevel", box});
    interp.call({"wm", "title", box, title});
    interp.call({"wm", "transient", box, parent});
    interp.call({"wm", "resizable", box, 0, 0});
    const std::string wrap = interp.call({"winfo", "pixels", box, "5i"});
    interp.call(
        {"label", box + ".text", "-text", text, "-justify", "left", "-anchor", "w", "-wraplength", wrap});
    interp.call({"button", box + ".ok", "-text", "OK", "-width", 8, "-default", "active", "-command",
                 tk::Obj::list({"destroy", box})});
    interp.call({"pack", box + ".text", "-side", "top", "-fill", "x", "-padx", "4m", "-pady", "4m"});
    interp.call({"pack", box + ".ok", "-side", "bottom", "-pady", tk::Obj::list({0, "3m"})});
    interp.call({"bind", box, "<Return>", tk::Obj::list({"destroy", box})});
    interp.call({"bind", box, "<Escape>", tk::Obj::list({"destroy", box})});
  } catch (const tk::Error&) {
    return {};
  }
  return box;
}

}  // namespace ui
