// A dropdown the wheel passes over, in a real Tk window: on a scrolling page whose wheel is bound
// application-wide (as the tools bind it), the wheel's buttons and <MouseWheel> over the dropdown
// scroll the page and leave its choice, while a dropdown of a host's beside it steps its choice as
// Tk's do. Every other binding of Tk's dropdowns is the passing dropdown's too.
#include "ui/dropdown_wheel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace {

TEST(DropdownWheel, TheWheelScrollsThePageAndLeavesTheChoice) {
  tk::Interp in;
  in.call({"wm", "geometry", ".", "300x200+0+0"});
  in.call({"canvas", ".page", "-yscrollincrement", 10, "-scrollregion", tk::Obj::list({0, 0, 300, 2000})});
  in.call({"pack", ".page", "-fill", "both", "-expand", 1});
  in.call({"bind", "all", "<Button-4>", ".page yview scroll -1 units"});
  in.call({"bind", "all", "<Button-5>", ".page yview scroll 1 units"});
  in.call({"bind", "all", "<MouseWheel>", ".page yview scroll [expr {-%D / 120}] units"});
  const tk::Obj values = tk::Obj::list({"one", "two", "three"});
  for (const char* box : {".page.own", ".page.host"}) {
    in.call({"ttk::combobox", box, "-state", "readonly", "-values", values});
    in.call({box, "current", 1});
  }
  in.call({".page", "create", "window", 10, 10, "-window", ".page.own", "-anchor", "nw"});
  in.call({".page", "create", "window", 10, 60, "-window", ".page.host", "-anchor", "nw"});
  ui::pass_wheel_on(in, ".page.own");
  in.update();
  const auto top = [&] { return std::stod(in.call_list({".page", "yview"}).at(0)); };

  struct Turn {
    const char* event;
    long long delta;  // <MouseWheel> only
    int scroll;       // units the page moves
  };
  const Turn turns[] = {
      {"<Button-5>", 0, 1}, {"<Button-4>", 0, -1}, {"<MouseWheel>", -120, 1}, {"<MouseWheel>", 120, -1}};
  for (const Turn& t : turns) {
    SCOPED_TRACE(std::string(t.event) + " " + std::to_string(t.delta));
    for (const char* box : {".page.own", ".page.host"}) {
      in.call({".page", "yview", "moveto", 0.5});
      const double before = top();
      in.call({"focus", "-force", box});
      in.update();
      if (t.delta != 0) {
        in.call({"event", "generate", box, t.event, "-delta", t.delta});
      } else {
        in.call({"event", "generate", box, t.event});
        in.call({"event", "generate", box, std::string("<ButtonRelease-") + t.event[8] + ">"});
      }
      in.update();
      EXPECT_NEAR(top() - before, t.scroll * 10.0 / 2000.0, 1e-9) << box;
      const std::string now = in.call({box, "current"});
      if (std::string(box) == ".page.own") {
        EXPECT_EQ(now, "1") << "the passing dropdown's choice changed";
      } else {
        EXPECT_NE(now, "1") << "the host's dropdown no longer steps its choice";
        in.call({box, "current", 1});
      }
    }
  }

  // Its bindings are Tk's dropdown's, but the wheel's.
  std::vector<std::string> tags = in.call_list({"bindtags", ".page.own"});
  EXPECT_EQ(std::count(tags.begin(), tags.end(), ui::WHEEL_PASSING_DROPDOWN), 1);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "TCombobox"), 0);
  std::set<std::string> want;
  for (const std::string& seq : in.call_list({"bind", "TCombobox"}))
    if (seq.find("Wheel") == std::string::npos && seq.find("Button-4") == std::string::npos &&
        seq.find("Button-5") == std::string::npos)
      want.insert(seq);
  const std::vector<std::string> got = in.call_list({"bind", ui::WHEEL_PASSING_DROPDOWN});
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
  for (const std::string& seq : want)
    EXPECT_EQ(in.call({"bind", ui::WHEEL_PASSING_DROPDOWN, seq}), in.call({"bind", "TCombobox", seq})) << seq;
  // A second dropdown takes the same tag, made once.
  in.call({"ttk::combobox", ".page.more", "-state", "readonly"});
  ui::pass_wheel_on(in, ".page.more");
  EXPECT_EQ(in.call_list({"bindtags", ".page.more"}).at(1), ui::WHEEL_PASSING_DROPDOWN);
}

}  // namespace
