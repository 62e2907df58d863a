// The Pixelmap tab's field application under a real Tk display: the order in which the fields reach
// the pixelmap, the question before a cabled pixelmap is resized, the mode switch's defaults, the
// Columns and Rows parser through a save and a reopen, and texts that are no finite number or lie beyond
// the model's limits; what the tab wrote is read back from the saved project by Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "qorpixelmap/window/tests/tab_test.h"

namespace qorpixelmap {
namespace {

namespace fs = std::filesystem;

class PixelmapFields : public testing::TabTest {
 protected:
  PixelmapFields() : TabTest(1) {}

  // The current pixelmap made a 4 x 2 grid with `routes` data routes and `power` power circuits,
  // loaded into the tabs.
  Pixelmap& pixelmap(int routes, int power) {
    Pixelmap& pm = *a->current_pixelmap();
    pm.mode = "grid";
    pm.cols = 4;
    pm.rows = 2;
    pm.col_extra_frac = pm.row_extra_frac = 0;
    pm.routes.clear();
    pm.power_groups.clear();
    for (int i = 0; i < routes; ++i)
      pm.routes.emplace_back(Json{{"name", "R" + std::to_string(i)}, {"path", Json::array({{0, 0}})}});
    for (int i = 0; i < power; ++i)
      pm.power_groups.emplace_back(Json{{"name", "P" + std::to_string(i)}, {"path", Json::array({{1, 0}})}});
    a->_select_pixelmap(pm.id);
    return pm;
  }

  // Saves the project and opens it again, as a user would.
  void reopen() {
    saved("0");
    answer = (dir / "p.qorpixelmap.json").string();
    a->_load_project();
    answer.clear();
  }

  std::size_t asked(const char* start) {
    return std::count_if(dialogs.begin(), dialogs.end(), [&](const auto& d) {
      return std::any_of(d.begin(), d.end(), [&](const std::string& w) { return w.rfind(start, 0) == 0; });
    });
  }
};

const char* kResize = "Changing Columns/Rows";

TEST_F(PixelmapFields, FieldsGoInTheirOrderAndAResizeOfACabledPixelmapAsksFirst) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  Pixelmap& pm = pixelmap(2, 1);
  a->v_pm_name->set("  Wall A  ");
  a->v_tile_w->set("64");
  a->v_custom_w->set("800");
  a->v_pm_x->set("-40.7");
  a->v_ramp_steps->set("1");
  a->v_show_name->set_bool(false);
  a->v_name_scale->set("0");
  a->v_name_bg_opacity->set("1.5");
  a->v_name_outline_thickness->set("-3");
  a->v_show_resolution->set_bool(false);
  // What the pixelmap holds while the question is open, and what a field event then does.
  struct AtQuestion {
    std::string name;
    std::int64_t tile_w = 0, custom_w = 0, x = 0, ramp = 0;
    double scale = 0;
    bool show_resolution = false, suspended = false;
    std::int64_t tile_w_after_focus_out = 0;
  } seen;
  std::string reply = "no";
  std::vector<std::vector<std::string>> boxes;
  a->dialog_hook = [&](const std::vector<tk::Obj>& words) {
    if (words[0].str() != "tk_messageBox") return answer;  // the save dialog of `saved`
    std::vector<std::string> w;
    for (const auto& o : words)
      w.push_back(o.str());
    boxes.push_back(w);
    seen = {pm.name,       pm.tile_w,     pm.custom_w,        pm.x,
            pm.ramp_steps, pm.name_scale, pm.show_resolution, a->_suspend_apply};
    // Leaving another field while the box is open writes nothing.
    a->v_tile_w->set("99");
    get({"event", "generate", entry_of(*a->v_tile_w), "<FocusOut>"});
    seen.tile_w_after_focus_out = pm.tile_w;
    a->v_tile_w->set("64");
    return reply;
  };
  ASSERT_TRUE(type_into(*a->v_rows, "3", "Return", [&] { return !boxes.empty() && pm.custom_w == 800; }));
  ASSERT_EQ(boxes.size(), 1u);
  const std::vector<std::string> want_box = {
      "tk_messageBox",
      "-type",
      "yesno",
      "-icon",
      "question",
      "-title",
      "QOR Pixelmap",
      "-message",
      "Changing Columns/Rows will delete this pixelmap's existing cabling (2 data route(s), 1 power "
      "circuit(s)) "
      "\u2014 the tile addresses they point at will no longer match. Delete the cabling and resize?",
      "-parent",
      a->root};
  EXPECT_EQ(boxes[0], want_box);
  // Name, mode and tile size came before the question; the fields after the grid did not.
  EXPECT_EQ(seen.name, "Wall A");
  EXPECT_EQ(seen.tile_w, 64);
  EXPECT_EQ(seen.custom_w, 1920);
  EXPECT_EQ(seen.x, 0);
  EXPECT_EQ(seen.ramp, 18);
  EXPECT_EQ(seen.scale, 1.0);
  EXPECT_TRUE(seen.show_resolution);
  EXPECT_TRUE(seen.suspended);
  EXPECT_EQ(seen.tile_w_after_focus_out, 64);
  EXPECT_FALSE(a->_suspend_apply);
  // No: the grid and the cabling stay, the Rows field shows the stored count, the rest is applied.
  EXPECT_EQ(a->v_rows->get(), "2");
  EXPECT_EQ(saved("p[\"name\"], p[\"rows\"], len(p[\"routes\"]), len(p[\"power_groups\"]), p[\"custom_w\"], "
                  "p[\"x\"], p[\"ramp_steps\"], p[\"show_name\"], p[\"name_scale\"], p[\"name_bg_opacity\"], "
                  "p[\"name_outline_thickness\"], p[\"show_resolution\"]"),
            "Wall A 2 2 1 800 -40 2 False 0.1 1.0 0 False\n");
  // Yes: every cable goes and the new count is applied.
  reply = "yes";
  a->v_rows->set("3");
  commit(*a->v_rows);
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_FALSE(a->active_route_id);
  EXPECT_EQ(get({a->route_section.list, "size"}), "0");
  EXPECT_EQ(saved("p[\"rows\"], p[\"routes\"], p[\"power_groups\"]"), "3 [] []\n");
}

TEST_F(PixelmapFields, ChangesThatAskNothing) {
  struct Row {
    tk::Var* var;
    const char* typed;
    const char* expr;
    const char* want;
  };
  pixelmap(1, 0);
  const Row rows[] = {
      {a->v_row_extra_pos.get(), "Top", "p[\"row_extra_pos\"], len(p[\"routes\"])", "top 1"},
      {a->v_tile_w.get(), "100", "p[\"tile_w\"], len(p[\"routes\"])", "100 1"},
      {a->v_cols.get(), "4.0", "p[\"cols\"], p[\"col_extra_frac\"]", "4 0.0"},
      {a->v_cols.get(), "3,5", "p[\"cols\"], p[\"col_extra_frac\"]", "4 0.0"},
      {a->v_cols.get(), "abc", "p[\"cols\"], p[\"col_extra_frac\"]", "4 0.0"},
      {a->v_cols.get(), "", "p[\"cols\"], p[\"col_extra_frac\"]", "4 0.0"},
  };
  for (const Row& k : rows) {
    SCOPED_TRACE(k.typed);
    k.var->set(k.typed);
    if (k.var == a->v_row_extra_pos.get())
      get({"event", "generate", widget_with("TCombobox", "-textvariable", k.var->name()),
           "<<ComboboxSelected>>"});
    else
      commit(*k.var);
    EXPECT_EQ(saved(k.expr), std::string(k.want) + "\n");
  }
  EXPECT_EQ(asked(kResize), 0u);
  // 3.50 retypes 3 columns and a half in another notation.
  Pixelmap& pm = *a->current_pixelmap();
  pm.cols = 3;
  pm.col_extra_frac = 0.5;
  a->v_cols->set("3.50");
  commit(*a->v_cols);
  EXPECT_EQ(asked(kResize), 0u);
  // Without cabling, a new count asks nothing either.
  pm.routes.clear();
  a->v_rows->set("5");
  commit(*a->v_rows);
  EXPECT_EQ(pm.rows, 5);
  EXPECT_EQ(asked(kResize), 0u);
}

TEST_F(PixelmapFields, ColumnsAndRowsRoundTripThroughSaveAndReopen) {
  struct Case {
    const char* typed;
    const char* saved;  // Python's print of cols, col_extra_frac
    const char* shown;  // the Columns field after reopening
  };
  const Case cases[] = {
      {"4", "4 0.0", "4"},
      {"3.5", "3 0.5", "3.5"},
      {"3.25", "3 0.25", "3.25"},
      {"3.", "3 0.0", "3"},
      {".5", "0 0.5", "0.5"},
      {"0.5", "0 0.5", "0.5"},
      {"0", "1 0.0", "1"},
      {"-1", "1 0.0", "1"},
      {"-2.5", "1 0.0", "1"},
      {"3.00001", "3 0.0", "3"},
      {"2.99996", "2 1.0", "3.0"},
      {"1e1", "10 0.0", "10"},
      {"3.14159", "3 0.1416", "3.1416"},
      {" 6.75 ", "6 0.75", "6.75"},
  };
  pixelmap(1, 1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    a->v_cols->set(k.typed);
    a->v_rows->set(k.typed);
    std::string reply = "yes";
    answer = reply;
    commit(*a->v_cols);
    answer.clear();
    const std::string pair = saved("p[\"cols\"], p[\"col_extra_frac\"], p[\"rows\"], p[\"row_extra_frac\"]");
    EXPECT_EQ(pair, std::string(k.saved) + " " + k.saved + "\n");
    reopen();
    EXPECT_EQ(a->v_cols->get(), k.shown);
    EXPECT_EQ(a->v_rows->get(), k.shown);
    // Any later apply keeps the pair: the field's text reads back as the same grid.
    Pixelmap& pm = *a->current_pixelmap();
    pm.routes.emplace_back(Json{{"name", "R"}, {"path", Json::array({{0, 0}})}});
    const auto before = asked(kResize);
    a->v_pm_name->set("Renamed");
    commit(*a->v_pm_name);
    EXPECT_EQ(asked(kResize), before);
    EXPECT_EQ(saved("p[\"cols\"], p[\"col_extra_frac\"], p[\"rows\"], p[\"row_extra_frac\"]"), pair);
  }
}

TEST_F(PixelmapFields, TextsThatAreNoFiniteNumberOrBeyondTheLimitsStoreNoneOfThem) {
  pixelmap(0, 0);
  struct Case {
    tk::Var* var;
    const char* typed;
    const char* key;
    std::string want;  // Python's print of the saved member
  };
  const std::string size = std::to_string(LIMIT_SIZE_PX);
  const Case cases[] = {
      {a->v_cols.get(), "inf", "cols", "4"},
      {a->v_cols.get(), "1e400", "cols", "4"},
      {a->v_cols.get(), "nan", "cols", "4"},
      {a->v_cols.get(), "-inf", "cols", "4"},
      {a->v_cols.get(), "1e300", "cols", "4"},
      {a->v_cols.get(), "5000", "cols", std::to_string(LIMIT_GRID_COUNT)},
      {a->v_rows.get(), "nan", "row_extra_frac", "0.0"},
      {a->v_tile_w.get(), "1e400", "tile_w", "128"},
      {a->v_tile_w.get(), "1e12", "tile_w", size},
      {a->v_tile_w.get(), "0", "tile_w", "1"},
      {a->v_tile_w.get(), "12.9", "tile_w", "12"},
      {a->v_pm_x.get(), "1e12", "x", std::to_string(LIMIT_POSITION_PX)},
      {a->v_pm_y.get(), "-1e12", "y", std::to_string(-LIMIT_POSITION_PX)},
      {a->v_pm_x.get(), "inf", "x", std::to_string(LIMIT_POSITION_PX)},
      {a->v_ramp_steps.get(), "1e9", "ramp_steps", std::to_string(LIMIT_RAMP_STEPS)},
      {a->v_name_outline_thickness.get(), "1e9", "name_outline_thickness", std::to_string(LIMIT_STROKE_PX)},
      {a->v_name_scale.get(), "2.5", "name_scale", "2.5"},
      {a->v_name_scale.get(), "inf", "name_scale", "2.5"},
      {a->v_name_scale.get(), "nan", "name_scale", "2.5"},
      {a->v_name_scale.get(), "1e400", "name_scale", "2.5"},
      {a->v_name_scale.get(), "1e9", "name_scale", "1000.0"},
      {a->v_name_bg_opacity.get(), "-0.2", "name_bg_opacity", "0.0"},
      {a->v_name_bg_opacity.get(), "nan", "name_bg_opacity", "0.0"},
      {a->v_name_bg_opacity.get(), "inf", "name_bg_opacity", "0.0"},
      // The custom size fields show in custom mode only, so they come last.
      {a->v_custom_w.get(), "nan", "custom_w", "1920"},
      {a->v_custom_w.get(), "1e12", "custom_w", size},
      {a->v_custom_h.get(), "-5", "custom_h", "1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.key) + " <- '" + k.typed + "'");
    if (k.var == a->v_custom_w.get() && a->current_pixelmap()->mode != "custom") {
      a->current_pixelmap()->mode = "custom";
      a->_load_props_panel();
    }
    k.var->set(k.typed);
    commit(*k.var);
    // Python's json reads any Infinity or NaN the file might hold; none may be there.
    EXPECT_EQ(saved("p[\"" + std::string(k.key) + "\"]"), k.want + "\n");
    EXPECT_EQ(k.var->get(), k.typed);  // the field keeps what was typed
  }
  EXPECT_EQ(raster::testing::run("grep -c -E 'Infinity|NaN' '" + (dir / "p.qorpixelmap.json").string() +
                                 "' || true"),
            "0\n");
}

TEST_F(PixelmapFields, ModeSwitchMovesOnlyTheDefaults) {
  struct Case {
    const char* from;
    const char* pattern;  // the pattern's label before
    bool grid_before;
    const char* pattern_after;
    bool grid_after;
  };
  const Case cases[] = {
      {"grid", "Checkerboard", false, "solid", true},
      {"custom", "Solid colour", true, "checkerboard", false},
      {"grid", "Rainbow (unique colour per tile)", false, "rainbow", true},
      {"grid", "Checkerboard", true, "solid", true},
      {"custom", "Checkerboard", false, "checkerboard", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.from) + " " + k.pattern);
    Pixelmap& pm = pixelmap(0, 0);
    pm.mode = k.from;
    pm.show_grid = k.grid_before;
    a->_select_pixelmap(pm.id);
    a->v_pattern_display->set(k.pattern);
    const std::string to = std::string(k.from) == "grid" ? "Custom resolution" : "Grid / Tile (LED panels)";
    get({widget_with("TRadiobutton", "-text", to), "invoke"});
    EXPECT_EQ(pm.mode, std::string(k.from) == "grid" ? "custom" : "grid");
    EXPECT_EQ(pm.pattern_mode, k.pattern_after);
    EXPECT_EQ(pm.show_grid, k.grid_after);
    EXPECT_EQ(a->v_show_grid->get_bool_or(!k.grid_after), k.grid_after);
    EXPECT_EQ(a->v_pattern_display->get(), option_label(PATTERN_MODES, k.pattern_after, ""));
  }
  EXPECT_EQ(saved("p[\"mode\"], p[\"pattern_mode\"], p[\"show_grid\"]"), "grid checkerboard False\n");
}

TEST_F(PixelmapFields, NamesAndNoSelection) {
  Pixelmap& pm = pixelmap(0, 0);
  a->v_pm_name->set("  Stage left  ");
  commit(*a->v_pm_name);
  EXPECT_EQ(pm.name, "Stage left");
  a->v_pm_name->set("   ");
  commit(*a->v_pm_name);
  EXPECT_EQ(saved("p[\"name\"]"), "Stage left\n");
  // With no pixelmap selected a field event changes nothing.
  a->sel_pm_id.reset();
  a->v_pm_name->set("Other");
  a->v_tile_w->set("7");
  a->_apply_pm_fields();
  EXPECT_EQ(pm.name, "Stage left");
  EXPECT_NE(pm.tile_w, 7);
}

TEST_F(PixelmapFields, OneClickOnAnotherRowWhileAFieldIsEditedSelectsThatRow) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  a->_add_pixelmap();
  const std::string second = *a->sel_pm_id;
  const std::string first = a->project.canvases[0].pixelmaps[0].id;
  a->_select_pixelmap(first);
  interp->update();
  // The item of the tree row that shows `id`.
  auto row_of = [&](const std::string& id) {
    for (const auto& [item, entry] : a->_tree_ids)
      if (entry.second == id) return item;
    ADD_FAILURE() << "no row for " << id;
    return std::string();
  };
  struct Case {
    const char* field;  // the entry typed into, left without Return
    tk::Var* var;
    const char* text;
  };
  const Case cases[] = {{"Name", a->v_pm_name.get(), "Wall West"}, {"Position X", a->v_pm_x.get(), "120"}};
  std::string target = second, other = first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const Pixelmap* edited = a->current_pixelmap();
    ASSERT_NE(edited, nullptr);
    const std::string edited_id = edited->id;
    ASSERT_TRUE(type_into(*c.var, c.text, "End", [&] { return c.var->get() == c.text; }));
    interp->update();
    const std::string item = row_of(target);
    const auto box = interp->call_list({a->tree, "bbox", item});
    ASSERT_EQ(box.size(), 4u);
    const int x = std::stoi(get({"winfo", "rootx", a->tree})) + std::stoi(box[0]) + std::stoi(box[2]) / 2;
    const int y = std::stoi(get({"winfo", "rooty", a->tree})) + std::stoi(box[1]) + std::stoi(box[3]) / 2;
    // One click: the clicked row is selected, and stays so once everything pending has run.
    EXPECT_TRUE(xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1",
                    [&] { return a->sel_pm_id == target; }));
    interp->update();
    EXPECT_EQ(a->sel_pm_id, target);
    EXPECT_EQ(interp->call_list({a->tree, "selection"}), std::vector<std::string>{row_of(target)});
    // The text typed went to the pixelmap that was edited, and the tree shows it.
    const Pixelmap& was = *a->_find_pixelmap(edited_id).second;
    if (std::string(c.field) == "Name") {
      EXPECT_EQ(was.name, c.text);
      EXPECT_EQ(get({a->tree, "item", row_of(edited_id), "-text"}), "\u25A6  " + std::string(c.text));
    } else {
      EXPECT_EQ(std::to_string(was.x), c.text);
    }
    std::swap(target, other);
  }
}

}  // namespace
}  // namespace qorpixelmap
