// The host's verbs of generator_tool.h: each call with a parent makes a new toplevel holding its own
// panel, found again by the window's path; without one, the panel fills the root.
#include "qorgenerator/generator_tool.h"

#include <optional>
#include <string>
#include <string_view>

#include "qorgenerator/window/window_entry.h"

namespace qorgenerator {

namespace {

std::string next_toplevel(tk::Interp& interp, std::string_view parent) {
  const std::string base = parent == "." ? std::string(".qorgen") : std::string(parent) + ".qorgen";
  for (int n = 1;; ++n) {
    std::string candidate = base + std::to_string(n);
    if (!interp.window_exists(candidate)) return candidate;
  }
}

}  // namespace

std::string open_window(tk::Interp& interp, std::optional<std::string> parent, GeneratorHost app) {
  if (!parent) return open_window_standalone(interp, &app);
  const std::string window = next_toplevel(interp, *parent);
  interp.call({"toplevel", window});
  build_window(interp, window, &app);
  return window;
}

void close_window(tk::Interp& interp, const std::string& window) {
  if (QORGeneratorTab* tab = generator_tab_of(window))
    run_close_sequence(*tab, [&interp, window] { interp.call({"destroy", window}); });
}

}  // namespace qorgenerator
