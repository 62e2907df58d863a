/*
 * Swaps one dropdown's class bind tag for a shared one that holds copies of the class's bindings
 * except the wheel's, so a wheel event finds nothing there and goes on to the later tags.
 */
#include "ui/dropdown_wheel.h"

#include <string_view>
#include <vector>

namespace ui {

namespace {

bool wheel_sequence(std::string_view sequence) {
  return sequence.find("MouseWheel") != std::string_view::npos ||
         sequence.find("Button-4") != std::string_view::npos ||
         sequence.find("Button-5") != std::string_view::npos;
}

}  // namespace

void pass_wheel_on(tk::Interp& interp, const std::string& combo) {
  // Made once per interpreter, from the class's bindings as Tk has them.
  if (interp.call_list({"bind", WHEEL_PASSING_DROPDOWN}).empty()) {
    for (const std::string& sequence : interp.call_list({"bind", "TCombobox"})) {
      if (wheel_sequence(sequence)) continue;
      interp.call({"bind", WHEEL_PASSING_DROPDOWN, sequence, interp.call({"bind", "TCombobox", sequence})});
    }
  }
  std::vector<tk::Obj> tags;
  // The new tag takes the old one's place in the order; on a second call no TCombobox is left and
  // the list stays as it was.
  for (const std::string& tag : interp.call_list({"bindtags", combo}))
    tags.emplace_back(tag == "TCombobox" ? std::string(WHEEL_PASSING_DROPDOWN) : tag);
  interp.call({"bindtags", combo, tk::Obj::list(tags)});
}

}  // namespace ui
