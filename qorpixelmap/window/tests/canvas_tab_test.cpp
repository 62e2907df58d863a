// The Canvas tab under a real Tk display: its layout, the loader, the size and border fields with the
// "Actual size" line, the logo fields and commands, and the colour pickers; keystrokes and clicks come
// from the X server (xdotool), and what the fields wrote is read back from the saved project by Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "qorpixelmap/window/tests/tab_test.h"

namespace qorpixelmap {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The canvas tests start on the tab passed to the base fixture here. CablingTab inherits the same
// start, so its tests that need the cabling widgets on screen select notebook tab 3 themselves.
class CanvasTab : public testing::TabTest {
 protected:
  CanvasTab() : TabTest(0) {}

  // Reads the label's text back from Tk rather than working it out from the model, so a stale line
  // after a size change shows up in the comparison.
  std::string size_line() { return get({a->canvas_size_lbl, "cget", "-text"}); }
};

TEST_F(CanvasTab, LayoutInOrderWithItsStartingTexts) {
  std::vector<std::string> texts;
  for (const auto& w : widgets()) {
    const std::string cls = get({"winfo", "class", w});
    // Both classic Tk classes (Label, Button) and ttk ones (TLabel, TCheckbutton) carry a caption.
    // Other widgets are skipped, which also avoids asking for a -text option they may not have.
    if (cls == "Label" || cls == "TLabel" || cls == "Button" || cls == "TCheckbutton")
      texts.push_back(get({w, "cget", "-text"}));
  }
  const std::vector<std::string> want = {"CANVAS SIZE",
                                         "0 x 0 = automatic (bounding box of every pixelmap on this canvas).",
                                         "Width",
                                         "Height",
                                         "CANVAS BACKGROUND",
                                         "Fill colour",
                                         "Show border around canvas",
                                         "Border colour",
                                         "Border width (px)",
                                         "LOGO / BRANDING OVERLAY",
                                         "Import image\u2026",
                                         "Restore default (QC)",
                                         "Remove logo",
                                         "X",
                                         "Y",
                                         "Scale",
                                         "Opacity (0-1)"};
  // This is an ordered subsequence match: extra captions in between are tolerated, a missing or
  // misplaced one is not. If "Height" came before "Width", the index would pass "Width" at 2, then
  // wait at 3 for a "Height" already gone by, and the message would name "Height".
  std::size_t at = 0;
  for (const auto& t : texts)
    if (at < want.size() && t == want[at]) ++at;
  EXPECT_EQ(at, want.size()) << "missing from " << (at < want.size() ? want[at] : "");
  EXPECT_EQ(get({a->_bg_color_swatch, "cget", "-width"}), "24");
  EXPECT_EQ(get({a->_bg_color_swatch, "cget", "-height"}), "18");
  // The window loaded the default canvas: automatic, no pixelmap beyond the default one.
  EXPECT_NE(size_line().find("  (auto)"), std::string::npos) << size_line();
  // An unset logo position is shown as the word None, and the table test below types the same word
  // to unset it again.
  EXPECT_EQ(a->v_logo_x->get(), "None");
}

TEST_F(CanvasTab, SizeAndBorderFieldsFromRealKeysAndClicks) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  Canvas& c = *a->current_canvas();
  // The lambda states the model change that the keystrokes must bring about. Tab and Return are
  // both used across these calls, since either one has to commit a field.
  ASSERT_TRUE(type_into(*a->v_canvas_w, "1920", "Tab", [&] { return c.width == 1920; }));
  // The fraction is cut off, not rounded: 1080.9 is stored as 1080.
  ASSERT_TRUE(type_into(*a->v_canvas_h, "1080.9", "Return", [&] { return c.height == 1080; }));
  EXPECT_EQ(size_line(), "Actual size: 1920 x 1080 px");
  // A negative size is stored as 0, which means automatic. One automatic side is enough for the
  // line to take its numbers from bounds() and gain the "(auto)" suffix, even though the width is
  // still 1920.
  ASSERT_TRUE(type_into(*a->v_canvas_h, "-20", "Return", [&] { return c.height == 0; }));
  const auto [bw, bh] = c.bounds();
  EXPECT_EQ(size_line(), "Actual size: " + std::to_string(bw) + " x " + std::to_string(bh) + " px  (auto)");
  EXPECT_EQ(a->v_canvas_h->get(), "-20");  // the field keeps what was typed
  // Text that is not a number changes nothing, so there is no model change to wait for and the
  // condition is simply true. The check that follows proves that the earlier 1920 survived.
  ASSERT_TRUE(type_into(*a->v_canvas_w, "abc", "Return", [&] { return true; }));
  EXPECT_EQ(c.width, 1920);
  ASSERT_TRUE(type_into(*a->v_bg_border_px, "-3", "Return", [&] { return c.bg_border_px == 0; }));
  // The loop keeps the last ttk checkbutton it meets, so a second one added to this tab later
  // could become the one that is clicked.
  std::string chk;
  for (const auto& w : widgets())
    if (get({"winfo", "class", w}) == "TCheckbutton") chk = w;
  ASSERT_TRUE(xdo("mousemove " + centre(chk) + " click 1", [&] { return !c.show_bg_border; }));
  // The expressions are printed by Python, hence the spaces between the values, the capitalised
  // False and the newline at the end.
  EXPECT_EQ(saved("c[\"width\"], c[\"height\"], c[\"bg_border_px\"], c[\"show_bg_border\"]"),
            "1920 0 0 False\n");
}

TEST_F(CanvasTab, LogoFieldsTable) {
  Canvas& c = *a->current_canvas();
  // The rows run in order on one canvas, and a refused text keeps what an earlier row stored.
  // Moving or removing a row therefore changes what later rows must expect.
  struct Case {
    const char* x;
    const char* y;
    const char* scale;
    const char* opacity;
    const char* want;  // Python's print of (logo_x, logo_y, logo_scale, logo_opacity)
  };
  // Positions are cut toward zero (-7.8 gives -7) and opacity is held within 0 to 1. Scale 0 or -1
  // ends as 0.0, but the small positive 0.004 is raised to 0.01. In the last row 1e300 is finite
  // yet far too large for an integer, so x stays -7 while y still becomes 5: each field is
  // accepted or refused on its own.
  const Case cases[] = {
      {"None", "None", "0", "1.5", "None None 0.0 1.0"},  {"12.9", "None", "-1", "-0.2", "12 None 0.0 0.0"},
      {"-7.8", "-30", "0.004", "0.6", "-7 -30 0.01 0.6"}, {"abc", "", "2", "nan", "-7 -30 2.0 0.6"},
      {"inf", "1e400", "inf", "1e400", "-7 -30 2.0 0.6"}, {"1e300", "5", "nan", "x", "-7 5 2.0 0.6"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.x + std::string(" ") + k.scale);
    a->v_logo_x->set(k.x);
    a->v_logo_y->set(k.y);
    a->v_logo_scale->set(k.scale);
    a->v_logo_opacity->set(k.opacity);
    // Only the scale entry receives Return, yet all four values are checked afterwards, so one
    // commit must write the whole group.
    const std::string e = entry_of(*a->v_logo_scale);
    get({"focus", "-force", e});
    // Tk delivers key events to the window that has the focus, so the focus change must be
    // processed before the Return is generated.
    interp->update();
    get({"event", "generate", e, "<Return>"});
    EXPECT_EQ(saved("c[\"logo_x\"], c[\"logo_y\"], c[\"logo_scale\"], c[\"logo_opacity\"]"),
              std::string(k.want) + "\n");
  }
  // While a panel is filled nothing is written.
  a->_suspend_apply = true;
  // The apply method is called directly with the flag set, so the flag alone must stop the write.
  // The canvas then still has the 2.0 from the last table row instead of 3.
  a->v_logo_scale->set("3");
  a->_apply_logo_fields();
  a->_suspend_apply = false;
  EXPECT_EQ(c.logo_scale, 2.0);
}

TEST_F(CanvasTab, PickersLogoCommandsAndTextsFromTheFile) {
  Canvas& c = *a->current_canvas();
  // The fixture returns this text as the dialog's result and records the words of each dialog
  // command: index 0 is the Tk command, index 2 here its title.
  answer = "#112233";
  a->_pick_bg_color();
  // Stops the test before back() is called on an empty vector, which would be undefined behaviour.
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.back()[0], "tk_chooseColor");
  EXPECT_EQ(dialogs.back()[2], "Background colour");
  EXPECT_EQ(c.bg_color, "#112233");
  EXPECT_EQ(get({a->_bg_color_swatch, "cget", "-background"}), "#112233");
  answer = "";
  // Read beforehand so that the check does not depend on what the starting border colour happens
  // to be.
  const std::string before = c.bg_border_color;
  a->_pick_bg_border_color();
  EXPECT_EQ(dialogs.back()[2], "Border colour");
  EXPECT_EQ(c.bg_border_color, before);
  // Import, restore and remove keep position, scale and opacity.
  c.logo_x = 4;
  c.logo_scale = 1.5;
  // Square brackets mean command substitution in Tcl. If the path were evaluated as script instead
  // of being passed as one plain word, touch would run and leave a file named x, which is looked
  // for after the import.
  const fs::path odd = dir / "[exec touch x].png";
  // The path travels as a command argument, so Python never parses it as source. The single quotes
  // keep the shell from interpreting its brackets and spaces.
  raster::testing::run(
      std::string(raster::testing::kPython) +
      " -c 'import sys; from PIL import Image; Image.new(\"RGB\", (8, 4)).save(sys.argv[1])' '" +
      odd.string() + "'");
  ASSERT_TRUE(fs::exists(odd));
  answer = odd.string();
  a->_import_logo();
  EXPECT_EQ(dialogs.back()[0], "tk_getOpenFile");
  EXPECT_EQ(dialogs.back()[2], "Import logo");
  EXPECT_EQ(c.logo_mode, "custom");
  EXPECT_EQ(get({a->logo_path_lbl, "cget", "-text"}), odd.string());
  EXPECT_FALSE(fs::exists("x"));
  a->_remove_logo();
  EXPECT_EQ(get({a->logo_path_lbl, "cget", "-text"}), "(no logo)");
  a->_restore_logo();
  EXPECT_EQ(get({a->logo_path_lbl, "cget", "-text"}), "(default QOR Convert logo)");
  // The 4 and 1.5 were set before the import, so finding them in the saved project shows that none
  // of the three logo commands reset the placement.
  EXPECT_EQ(saved("c[\"logo_mode\"], repr(c[\"logo_path\"]), c[\"logo_x\"], c[\"logo_scale\"]"),
            "default '' 4 1.5\n");
  // A colour text the toolkit rejects shows as white, and the rest of the panel still loads.
  c.bg_color = "red;[exec touch x]";
  c.bg_border_color = "#gggggg";
  // A fresh width set next to the two bad colours shows that loading carries on past them: the
  // field must read 640.
  c.width = 640;
  a->_load_canvas_panel();
  EXPECT_EQ(get({a->_bg_color_swatch, "cget", "-background"}), "#ffffff");
  EXPECT_EQ(a->v_canvas_w->get(), "640");
  EXPECT_EQ(a->v_logo_x->get(), "4");
  EXPECT_EQ(a->v_logo_scale->get(), "1.5");
  // The flag has to be down again even after a rejected colour; if it stayed up, later edits in
  // the logo fields would be silently dropped.
  EXPECT_FALSE(a->_suspend_apply);
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(CanvasTab, ALogoThatDoesNotDecodeIsRefusedAtImportWithTheReason) {
  if (!raster::testing::have_pil()) GTEST_SKIP() << "Pillow is not installed";
  // A PNG from Pillow cut in half: its header reads, its pixels do not.
  const fs::path whole = dir / "whole.png", cut = dir / "cut.png";
  // Noise compresses badly, so pixel data makes up most of the file and cutting it at half its
  // length lands inside that data.
  raster::testing::run(
      std::string(raster::testing::kPython) +
      " -c 'import sys, os; from PIL import Image; "
      "Image.effect_noise((64, 64), 80).convert(\"RGB\").save(sys.argv[1]); "
      "b = open(sys.argv[1], \"rb\").read(); open(sys.argv[2], \"wb\").write(b[:len(b) // 2])' '" +
      whole.string() + "' '" + cut.string() + "'");
  // The cut file is written last, from the bytes of the whole one, so its presence shows that both
  // steps ran.
  ASSERT_TRUE(fs::exists(cut));
  Canvas& c = *a->current_canvas();
  Pixelmap& pm = *a->current_pixelmap();
  // The canvas logo and the pixelmap logo go through the same checks. The mode is a function
  // because it must be read afresh after each import, while the label is just a widget path that
  // stays the same.
  struct Case {
    const char* tab;
    std::function<void()> import;
    std::function<std::string()> mode;
    std::string label;
  };
  const Case cases[] = {
      {"Canvas", [&] { a->_import_logo(); }, [&] { return c.logo_mode; }, a->logo_path_lbl},
      {"Pixelmap", [&] { a->_import_pm_logo(); }, [&] { return pm.logo_mode; }, a->pm_logo_path_lbl},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tab);
    const std::string mode_before = k.mode(), label_before = get({k.label, "cget", "-text"});
    // Emptied for each case so that the count below means exactly this import: first the file
    // chooser, then the error box.
    dialogs.clear();
    answer = cut.string();
    k.import();
    ASSERT_EQ(dialogs.size(), 2u);
    // The entire command is compared, so the icon, the parent window and the file path on the
    // message's second line all count.
    const std::vector<std::string> box = {
        "tk_messageBox",
        "-type",
        "ok",
        "-icon",
        "error",
        "-title",
        "Import logo",
        "-message",
        "The logo file is not a PNG or JPEG image, or it is damaged:\n" + cut.string(),
        "-parent",
        a->root};
    EXPECT_EQ(dialogs[1], box);
    EXPECT_EQ(k.mode(), mode_before);
    EXPECT_EQ(get({k.label, "cget", "-text"}), label_before);
    // The whole file is taken.
    answer = whole.string();
    // Importing a good file straight after the refusal shows that the failed attempt leaves
    // nothing behind that blocks the next one.
    k.import();
    EXPECT_EQ(k.mode(), "custom");
    EXPECT_EQ(get({k.label, "cget", "-text"}), whole.string());
  }
  answer.clear();
  // Python's chained comparison is true only if the canvas and the pixelmap both saved the path of
  // the whole file.
  EXPECT_EQ(saved("c[\"logo_path\"] == p[\"logo_path\"] == \"" + whole.string() + "\""), "True\n");
}

}  // namespace
}  // namespace qorpixelmap

namespace qorpixelmap {
namespace {

class CablingTab : public CanvasTab {
 protected:
  std::string button_in(const std::string& list_sibling_of, const std::string& text) {
    const std::string parent = get({"winfo", "parent", list_sibling_of});
    std::vector<std::string> todo = {parent};
    std::string found;
    while (!todo.empty()) {
      const std::string w = todo.back();
      todo.pop_back();
      if (get({"winfo", "class", w}) == "Button" && get({w, "cget", "-text"}) == text) found = w;
      for (const auto& c : interp->call_list({"winfo", "children", w}))
        todo.push_back(c);
    }
    return found;
  }
  // Buttons of the data section come before those of the power section in stacking order.
  std::vector<std::string> buttons(const std::string& text) {
    std::vector<std::string> out;
    // The parent of the route list holds the power section too, so a caption used in both yields
    // two buttons: index 0 for data, index 1 for power. The search covers children and
    // grandchildren only; a button nested deeper would not be found.
    const std::string parent = get({"winfo", "parent", a->route_section.list});
    for (const auto& w : interp->call_list({"winfo", "children", parent})) {
      if (get({"winfo", "class", w}) == "Button" && get({w, "cget", "-text"}) == text) out.push_back(w);
      for (const auto& c : interp->call_list({"winfo", "children", w}))
        if (get({"winfo", "class", c}) == "Button" && get({c, "cget", "-text"}) == text) out.push_back(c);
    }
    return out;
  }
};

TEST_F(CablingTab, AddThenGenerateReplacesOnlyItsKindAndListsTheRuns) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  get({a->nb, "select", 3});
  // The grid has 12 x 2 = 24 tiles, so runs of 9 must come out as 9, 9 and 6.
  Pixelmap& pm = *a->current_pixelmap();
  pm.mode = "grid";
  pm.cols = 12;
  pm.rows = 2;
  pm.col_extra_frac = pm.row_extra_frac = 0;
  pm.power_groups.clear();
  // The bracketed name would run touch if the list evaluated it as script. The group also has to
  // outlast Generate, which may replace data routes only.
  pm.power_groups.emplace_back(Json{{"name", "[exec touch x]"}, {"path", Json::array({{0, 0}})}});
  pm.routes.clear();
  // The model was edited directly, so the widgets have to be reloaded before they match it.
  a->_load_cabling_panel();
  // Generate with no route yet: the information box, nothing changes.
  const auto gen = buttons("Generate");
  ASSERT_EQ(gen.size(), 2u);
  press(gen[0]);
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.back()[0], "tk_messageBox");
  // The whole word list is searched, so the position of the message among the options does not
  // matter.
  EXPECT_NE(std::find(dialogs.back().begin(), dialogs.back().end(), "Add a route first."),
            dialogs.back().end());
  // "+ Route" clicked by the X server.
  const auto add = buttons("+ Route");
  ASSERT_EQ(add.size(), 1u);
  ASSERT_TRUE(xdo("mousemove " + centre(add[0]) + " click 1", [&] { return pm.routes.size() == 1; }));
  EXPECT_EQ(get({a->route_section.list, "get", 0}), "Processor A - Data 1 \u2014 0 tiles");
  a->route_section.snake_n->set("9");
  // One route already exists at this point, so ending with 3 rather than 4 shows that the old
  // route was replaced, not added to.
  press(gen[0]);
  ASSERT_EQ(pm.routes.size(), 3u);
  EXPECT_EQ(
      interp->call_list({a->route_section.list, "get", 0, "end"}),
      (std::vector<std::string>{"Processor A - Data 1 \u2014 9 tiles", "Processor A - Data 2 \u2014 9 tiles",
                                "Processor A - Data 3 \u2014 6 tiles"}));
  // After generating, the first run is selected and its name is loaded into the name field.
  EXPECT_EQ(get({a->route_section.list, "curselection"}), "0");
  EXPECT_EQ(a->route_section.name->get(), "Processor A - Data 1");
  // The power list shows its name as text.
  EXPECT_EQ(get({a->power_section.list, "get", 0}), "[exec touch x] \u2014 1 tiles");
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_EQ(
      raster::testing::run(
          std::string(raster::testing::kPython) + " -c 'import json; d=json.load(open(\"" +
          [&] {
            // This lambda runs while the shell command is still being put together, so the project
            // is on disk before Python opens it. The answer supplies the save path and is cleared
            // straight after, so that no later dialog picks it up.
            const fs::path file = dir / "c.qorpixelmap.json";
            answer = file.string();
            a->_save_project();
            answer.clear();
            return file.string();
          }() +
          "\")); p=d[\"canvases\"][0][\"pixelmaps\"][0]; print([len(r[\"path\"]) for r in p[\"routes\"]], "
          "[g[\"name\"] for g in p[\"power_groups\"]])'"),
      "[9, 9, 6] ['[exec touch x]']\n");
}

TEST_F(CablingTab, AutoSnakeSettingsAreStoredFromTheirWidgets) {
  Pixelmap& pm = *a->current_pixelmap();
  auto& s = a->power_section;
  s.snake_n->set("-5");
  // The widget holds the readable label while the model stores the short "cols"; loading the panel
  // must turn it back into the label.
  s.snake_axis->set("Vertical (columns)");
  s.snake_mode->set("raster_rows");
  s.snake_backup->set_bool(true);
  s.snake_backup_offset->set("abc");
  // Kept to show that applying the power settings leaves the data section's run length alone.
  const auto before_route = pm.route_snake_n;
  a->_apply_cable_gen_settings("power");
  // A run needs at least one tile, so -5 is raised to 1.
  EXPECT_EQ(pm.power_snake_n, 1);
  EXPECT_EQ(pm.power_snake_axis, "cols");
  EXPECT_EQ(pm.power_snake_mode, "raster_rows");
  EXPECT_TRUE(pm.power_snake_backup);
  EXPECT_EQ(pm.power_snake_backup_offset, 10);
  EXPECT_EQ(pm.route_snake_n, before_route);
  s.snake_n->set("12.9");
  a->_apply_cable_gen_settings("power");
  EXPECT_EQ(pm.power_snake_n, 12);
  // Loading rewrites the box from the model, so the typed 12.9 now reads 12.
  a->_load_cabling_panel();
  EXPECT_EQ(s.snake_axis->get(), "Vertical (columns)");
  EXPECT_EQ(s.snake_n->get(), "12");
}

TEST_F(CablingTab, EditDeleteClearColourAndTheDrawSwitches) {
  get({a->nb, "select", 3});
  Pixelmap& pm = *a->current_pixelmap();
  pm.routes.clear();
  pm.power_groups.clear();
  a->_load_cabling_panel();
  press(buttons("+ Power")[0]);
  // The button is looked up again for each press. The circuit added last becomes the active one,
  // so the field edits below go to index 1.
  press(buttons("+ Power")[0]);
  ASSERT_EQ(pm.power_groups.size(), 2u);
  EXPECT_EQ(pm.power_groups[1].name, "Power 2");
  // Fields of the active (second) circuit, committed by Return in the width entry.
  auto& s = a->power_section;
  // Blanks around the name and the outlet are trimmed before storing.
  s.name->set("  Stage feed  ");
  s.out->set(" L3 ");
  s.backup->set("");
  s.width->set("0");
  // The entry is found through its -textvariable, by walking the widget tree from the list's
  // parent, so the lookup does not depend on where the entry sits in the layout.
  std::string width_entry;
  std::vector<std::string> todo = {get({"winfo", "parent", s.list})};
  while (!todo.empty()) {
    const std::string w = todo.back();
    todo.pop_back();
    if (get({"winfo", "class", w}) == "Entry" && get({w, "cget", "-textvariable"}) == s.width->name())
      width_entry = w;
    for (const auto& c : interp->call_list({"winfo", "children", w}))
      todo.push_back(c);
  }
  ASSERT_FALSE(width_entry.empty());
  get({"focus", "-force", width_entry});
  interp->update();
  get({"event", "generate", width_entry, "<Return>"});
  interp->update();
  EXPECT_EQ(pm.power_groups[1].name, "Stage feed");
  EXPECT_EQ(pm.power_groups[1].outlet(), "L3");
  // A line width of 0 is raised to 1.
  EXPECT_EQ(pm.power_groups[1].line_width, 1);
  EXPECT_EQ(get({s.list, "get", 1}), "Stage feed \u2014 0 tiles");
  answer = "#00ff00";
  a->_pick_cable_color("power");
  EXPECT_EQ(dialogs.back()[2], "Power colour");
  EXPECT_EQ(pm.power_groups[1].color, "#00ff00");
  // Drawing: one switch at a time; turning on data drawing with no route adds one.
  a->v_draw_power->set_bool(true);
  // Setting the variable stands for the tick and this call for the checkbutton's command; both are
  // needed to imitate a click.
  a->_toggle_draw_cable("power");
  EXPECT_EQ(a->cabling_mode, "power");
  a->v_draw_route->set_bool(true);
  a->_toggle_draw_cable("data");
  // The data kind goes by the name "route" in cabling_mode, although the methods take "data".
  EXPECT_EQ(a->cabling_mode, "route");
  // The fallback is true, so an unreadable variable fails this check instead of passing for a
  // switch that is off.
  EXPECT_FALSE(a->v_draw_power->get_bool_or(true));
  EXPECT_EQ(pm.routes.size(), 1u);
  pm.routes[0].path = {{0, 0}, {1, 0}};
  // Clearing a path removes its tiles but keeps the route itself and the drawing mode, so the user
  // can start drawing it again at once.
  a->_clear_cable_path("data");
  EXPECT_TRUE(pm.routes[0].path.empty());
  EXPECT_EQ(a->cabling_mode, "route");
  // Delete makes the first one left active; Clear all empties only its kind.
  press(buttons("Delete")[1]);
  ASSERT_EQ(pm.power_groups.size(), 1u);
  EXPECT_EQ(a->active_power_id, pm.power_groups[0].id);
  press(buttons("Clear all")[1]);
  EXPECT_TRUE(pm.power_groups.empty());
  // With no circuit left there is no active id, and the fields go back to their resting values,
  // such as 3 for the width.
  EXPECT_FALSE(a->active_power_id);
  EXPECT_EQ(s.name->get(), "");
  EXPECT_EQ(s.width->get(), "3");
  EXPECT_EQ(pm.routes.size(), 1u);
}

TEST_F(CablingTab, CapacityAndConverterBoxes) {
  Pixelmap& pm = *a->current_pixelmap();
  struct Case {
    const char* typed;
    std::int64_t stored;
  };
  // Fractions are cut (12.7 gives 12) and the lowest stored value is 1. The box is then rewritten
  // with the stored number, unlike the canvas height field, which keeps the typed text.
  for (const Case& c : {Case{"12.7", 12}, Case{"0", 1}, Case{"-3", 1}, Case{"abc", 1}, Case{"1e400", 1}}) {
    a->v_route_max_per_proc->set(c.typed);
    a->_apply_max_data_outputs();
    EXPECT_EQ(pm.max_data_outputs_per_processor, c.stored) << c.typed;
    EXPECT_EQ(a->v_route_max_per_proc->get(), std::to_string(c.stored));
  }
  EXPECT_EQ(get({a->_route_max_proc_entry, "cget", "-state"}), "normal");
  a->v_route_cvt_enabled->set_bool(true);
  a->v_route_cvt_size->set("0");
  a->v_route_cvt_boxes->set("x");
  a->_apply_cable_gen_settings("data");
  // Switching the converter on greys out the maximum box, but the entry's state is checked only
  // after this refresh.
  a->_update_max_per_proc_state();
  EXPECT_TRUE(pm.route_cvt_enabled);
  EXPECT_EQ(pm.route_cvt_size, 1);
  EXPECT_EQ(pm.route_cvt_boxes_per_processor, 2);
  // The converter box still shows the typed 0 although 1 was stored.
  EXPECT_EQ(a->v_route_cvt_size->get(), "0");
  EXPECT_EQ(get({a->_route_max_proc_entry, "cget", "-state"}), "disabled");
  // A power change writes none of them.
  pm.route_cvt_size = 7;
  a->v_route_cvt_size->set("9");
  a->_apply_cable_gen_settings("power");
  // The 9 waiting in the widget would land here if applying the power settings also wrote the
  // converter fields.
  EXPECT_EQ(pm.route_cvt_size, 7);
}

TEST_F(CablingTab, TheModeLineAndBandFollowTheDrawSwitches) {
  const std::string select = "Mode: Select / Move  (click a pixelmap to select, drag to reposition)";
  EXPECT_EQ(get({a->mode_lbl, "cget", "-text"}), select);
  EXPECT_EQ(get({a->pv_frame, "cget", "-background"}), BORDER);
  a->v_draw_power->set_bool(true);
  a->_toggle_draw_cable("power");
  EXPECT_EQ(
      get({a->mode_lbl, "cget", "-text"}),
      "\u25CF DRAWING \u2014 Power Route  (click tiles to add/remove \u00B7 uncheck \"Draw manually\" or "
      "switch tab to stop)");
  EXPECT_EQ(get({a->pv_frame, "cget", "-background"}), DRAW_MODE_COLOR);
  EXPECT_EQ(get({a->mode_lbl, "cget", "-foreground"}), DRAW_MODE_COLOR);
  // A change of tab ends drawing.
  get({a->nb, "select", 1});
  // The tab change reaches the window as an event, so the loop must run before the mode is
  // checked.
  interp->update();
  EXPECT_EQ(a->cabling_mode, "select");
  EXPECT_EQ(get({a->mode_lbl, "cget", "-text"}), select);
  EXPECT_EQ(get({a->pv_frame, "cget", "-background"}), BORDER);
  EXPECT_FALSE(a->v_draw_power->get_bool_or(true));
}

TEST_F(CablingTab, TheWheelOverThePreviewZoomsOneStepPerNotch) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  Canvas& c = *a->current_canvas();
  c.width = 400;
  c.height = 300;
  // The first fit after opening runs from a timer; let it come first.
  interp->run_until([&] { return a->_preview_scale != 1.0; }, 3s);
  a->_zoom_to(1.0);
  const std::string at = centre(a->pv_canvas);
  // X reports the wheel as mouse buttons: 4 is one notch up, 5 one notch down. One notch up
  // multiplies the scale by 1.1.
  ASSERT_TRUE(xdo("mousemove " + at + " click 4", [&] { return a->_preview_scale != 1.0; }));
  EXPECT_DOUBLE_EQ(a->_preview_scale, 1.1);
  ASSERT_TRUE(xdo("mousemove " + at + " click 5", [&] { return a->_preview_scale != 1.1; }));
  // Going up and back down need not give exactly 1.0 in floating point, hence the tolerance.
  EXPECT_NEAR(a->_preview_scale, 1.0, 1e-12);
  // Forty steps down from 1.0 would give about 0.022, well below the 0.05 limit, which is reached
  // after 32 steps.
  for (int i = 0; i < 40; ++i)
    a->_on_preview_wheel(-120);
  EXPECT_DOUBLE_EQ(a->_preview_scale, 0.05);
  // A wheel movement of 0 has no direction and must leave the scale alone.
  a->_on_preview_wheel(0);
  EXPECT_DOUBLE_EQ(a->_preview_scale, 0.05);
}

}  // namespace
}  // namespace qorpixelmap
