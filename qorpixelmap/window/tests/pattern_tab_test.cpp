// The Pattern tab under a real Tk display: its layout, the loader, the overlay fields typed and clicked
// from the X server, the colour pickers, Auto-colour and Reset, and the per-tile border-colour overrides
// and tile labels; what the tab wrote is read back from the saved project by Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "qorpixelmap/window/tests/tab_test.h"

namespace qorpixelmap {
namespace {

namespace fs = std::filesystem;

class PatternTab : public testing::TabTest {
 protected:
  PatternTab() : TabTest(2) {}

  // The current pixelmap made a plain grid of `cols` x `rows` tiles and loaded into the tabs.
  Pixelmap& grid(std::int64_t cols, std::int64_t rows, double col_frac = 0) {
    Pixelmap& pm = *a->current_pixelmap();
    pm.mode = "grid";
    pm.cols = cols;
    pm.rows = rows;
    pm.col_extra_frac = col_frac;
    pm.row_extra_frac = 0;
    pm.grid_h_div = pm.grid_v_div = std::nullopt;
    pm.tile_border_colors.clear();
    pm.labels.clear();
    a->_select_pixelmap(pm.id);
    return pm;
  }

  std::vector<std::string> rows_of(const std::string& list) {
    return interp->call_list({list, "get", 0, "end"});
  }

  const std::vector<std::string>* last_dialog() { return dialogs.empty() ? nullptr : &dialogs.back(); }
};

TEST_F(PatternTab, LayoutInOrderWithItsStartingTexts) {
  const std::vector<std::string> want = {
      "CENTRING CIRCLE",
      "Show centring circles",
      "Thickness",
      "px",
      "Colour",
      "TILE NUMBERS",
      "Show tile numbers",
      "Position",
      "GRID / RASTER",
      "Show grid / raster",
      "Divisions",
      " H:",
      "  V:",
      "Colour",
      "Thickness",
      "px",
      "Opacity (0-1)",
      "PER-TILE BORDER",
      "Show per-tile border, thickness",
      "px",
      "Border colour",
      "(default for every tile)",
      "Auto-colour (every neighbour differs)",
      "Reset to single colour",
      "PER-TILE BORDER COLOUR OVERRIDE",
      "Give a specific tile its own border colour (e.g. to flag a spare panel) "
      "\u2014 other tiles keep the default above.",
      "Col",
      "Row",
      "Clear",
      "Remove selected override",
      "CUSTOM TILE LABELS",
      "Col",
      "Row",
      "Set",
      "Remove selected label"};
  EXPECT_EQ(texts(), want);
  for (const auto* sw :
       {&a->_circle_color_swatch, &a->_grid_color_swatch, &a->_border_color_swatch, &a->_tbc_pick_swatch}) {
    EXPECT_EQ(get({*sw, "cget", "-width"}), "24");
    EXPECT_EQ(get({*sw, "cget", "-height"}), "18");
  }
  // The position box offers labels only and cannot be typed into.
  EXPECT_EQ(interp->call_list({a->_number_pos_combo, "cget", "-values"}),
            (std::vector<std::string>{"Top-left of tile", "Centre of tile"}));
  EXPECT_EQ(get({a->_number_pos_combo, "cget", "-state"}), "readonly");
  EXPECT_EQ(get({a->tbc_list, "cget", "-height"}), "4");
  EXPECT_EQ(get({a->lbl_list, "cget", "-height"}), "6");
  EXPECT_EQ(get({button("Remove selected label"), "cget", "-foreground"}), RED);
  EXPECT_EQ(a->v_tbc_col->get(), "1");
  EXPECT_EQ(a->v_lbl_text->get(), "");
}

TEST_F(PatternTab, LoadShowsTheCountsInEffectAndTheStoredKeys) {
  Pixelmap& pm = grid(4, 2);
  EXPECT_EQ(a->v_grid_h_div->get(), "4");
  EXPECT_EQ(a->v_grid_v_div->get(), "2");
  pm.mode = "custom";
  pm.number_position = "center";
  pm.grid_opacity = 0.25;
  pm.circle_color = "#102030";
  a->_load_pattern_panel();
  EXPECT_EQ(a->v_grid_h_div->get(), "8");
  EXPECT_EQ(a->v_grid_v_div->get(), "4");
  EXPECT_EQ(a->v_number_pos_display->get(), "Centre of tile");
  EXPECT_EQ(a->v_grid_opacity->get(), "0.25");
  EXPECT_EQ(get({a->_circle_color_swatch, "cget", "-background"}), "#102030");
  pm.grid_opacity = 1.0;
  pm.number_position = "somewhere";
  a->_load_pattern_panel();
  EXPECT_EQ(a->v_grid_opacity->get(), "1.0");
  EXPECT_EQ(a->v_number_pos_display->get(), "Top-left of tile");
  // Colour texts from a file that the toolkit rejects show as white, and every later field still loads.
  for (const char* bad : {"#12", "red;[exec touch x]", "", "#gggggg"}) {
    SCOPED_TRACE(bad);
    pm.circle_color = pm.grid_color = bad;
    pm.border_color = bad;
    pm.grid_px = 7;
    pm.labels.set({0, 0}, "[exec touch x]");
    a->_load_pattern_panel();
    EXPECT_EQ(get({a->_circle_color_swatch, "cget", "-background"}), "#ffffff");
    EXPECT_EQ(get({a->_tbc_pick_swatch, "cget", "-background"}), "#ffffff");
    EXPECT_EQ(a->v_grid_px->get(), "7");
    EXPECT_EQ(rows_of(a->lbl_list), std::vector<std::string>{"(1, 1) \u2192 [exec touch x]"});
    EXPECT_FALSE(a->_suspend_apply);
  }
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(PatternTab, FieldsFromRealKeysAndClicks) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  Pixelmap& pm = grid(4, 2);
  ASSERT_TRUE(type_into(*a->v_circle_px, "0", "Tab", [&] { return pm.circle_px == 1; }));
  ASSERT_TRUE(type_into(*a->v_grid_h_div, "6", "Return", [&] { return pm.grid_h_div == 6; }));
  // Every apply stores both counts, the untouched one as the count in effect.
  EXPECT_EQ(pm.grid_v_div, 2);
  ASSERT_TRUE(type_into(*a->v_grid_opacity, "1.5", "Return", [&] { return pm.grid_opacity == 1.0; }));
  pm.grid_opacity = 0.5;
  ASSERT_TRUE(type_into(*a->v_grid_opacity, "abc", "Return", [&] { return true; }));
  EXPECT_EQ(pm.grid_opacity, 0.5);
  EXPECT_EQ(a->v_grid_opacity->get(), "abc");  // entries keep what was typed
  const std::string chk = widget_with("TCheckbutton", "-text", "Show grid / raster");
  ASSERT_TRUE(xdo("mousemove " + centre(chk) + " click 1", [&] { return pm.show_grid; }));
  const std::string numbers = widget_with("TCheckbutton", "-text", "Show tile numbers");
  ASSERT_TRUE(xdo("mousemove " + centre(numbers) + " click 1", [&] { return !pm.show_numbers; }));
  a->v_number_pos_display->set("Centre of tile");
  get({"event", "generate", a->_number_pos_combo, "<<ComboboxSelected>>"});
  EXPECT_EQ(pm.number_position, "center");
  EXPECT_EQ(
      saved("p[\"circle_px\"], p[\"grid_h_div\"], p[\"grid_v_div\"], p[\"grid_opacity\"], p[\"show_grid\"], "
            "p[\"show_numbers\"], p[\"number_position\"]"),
      "1 6 2 0.5 True False center\n");
}

TEST_F(PatternTab, FieldRulesTable) {
  Pixelmap& pm = grid(4, 2);
  struct Case {
    tk::Var* var;
    const char* typed;
    const char* key;   // the saved member
    std::string want;  // Python's print of it
  };
  const Case cases[] = {
      {a->v_border_px.get(), "0", "border_px", "0"},
      {a->v_border_px.get(), "-2", "border_px", "0"},
      {a->v_border_px.get(), "2.9", "border_px", "2"},
      {a->v_border_px.get(), " 3 ", "border_px", "3"},
      {a->v_border_px.get(), "", "border_px", "3"},
      {a->v_border_px.get(), "1e400", "border_px", "3"},
      {a->v_border_px.get(), "1e300", "border_px", "3"},
      {a->v_border_px.get(), "99999999", "border_px", std::to_string(LIMIT_STROKE_PX)},
      {a->v_circle_px.get(), "0", "circle_px", "1"},
      {a->v_grid_px.get(), "0", "grid_px", "1"},
      {a->v_grid_px.get(), "inf", "grid_px", "1"},
      {a->v_grid_h_div.get(), "0", "grid_h_div", "1"},
      {a->v_grid_h_div.get(), "abc", "grid_h_div", "1"},
      {a->v_grid_v_div.get(), "5000", "grid_v_div", std::to_string(LIMIT_GRID_COUNT)},
      {a->v_grid_opacity.get(), "0.25", "grid_opacity", "0.25"},
      {a->v_grid_opacity.get(), "-0.5", "grid_opacity", "0.0"},
      {a->v_grid_opacity.get(), "1.5", "grid_opacity", "1.0"},
      {a->v_grid_opacity.get(), "0.3", "grid_opacity", "0.3"},
      // Texts that are no finite number are refused, so the stored opacity stays.
      {a->v_grid_opacity.get(), "nan", "grid_opacity", "0.3"},
      {a->v_grid_opacity.get(), "inf", "grid_opacity", "0.3"},
      {a->v_grid_opacity.get(), "1e400", "grid_opacity", "0.3"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.key) + " <- '" + k.typed + "'");
    k.var->set(k.typed);
    commit(*k.var);
    EXPECT_EQ(saved("p[\"" + std::string(k.key) + "\"]"), k.want + "\n");
    EXPECT_EQ(k.var->get(), k.typed);
  }
  // An apply while a panel is being filled writes nothing.
  a->_suspend_apply = true;
  a->v_border_px->set("9");
  a->_apply_pattern_fields();
  a->_suspend_apply = false;
  EXPECT_EQ(pm.border_px, LIMIT_STROKE_PX);
}

TEST_F(PatternTab, ColourPickers) {
  Pixelmap& pm = grid(4, 2);
  pm.border_color = "#202020";
  a->_load_pattern_panel();
  struct Case {
    const std::string* swatch;
    const char* title;
    std::function<std::string()> stored;
  };
  const Case cases[] = {
      {&a->_circle_color_swatch, "Centring circle colour", [&] { return pm.circle_color; }},
      {&a->_grid_color_swatch, "Grid colour", [&] { return pm.grid_color; }},
      {&a->_border_color_swatch, "Border colour", [&] { return pm.border_color.value_or(""); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.title);
    const std::string before = k.stored();
    answer = "";  // cancelled
    press(*k.swatch);
    ASSERT_NE(last_dialog(), nullptr);
    EXPECT_EQ((*last_dialog())[0], "tk_chooseColor");
    EXPECT_EQ((*last_dialog())[2], k.title);
    EXPECT_EQ(k.stored(), before);
    answer = "#a0b0c0";
    press(*k.swatch);
    EXPECT_EQ(k.stored(), "#a0b0c0");
    EXPECT_EQ(get({*k.swatch, "cget", "-background"}), "#a0b0c0");
  }
  // The override swatch takes the new default at the next load only.
  EXPECT_EQ(get({a->_tbc_pick_swatch, "cget", "-background"}), "#202020");
  a->_load_pattern_panel();
  EXPECT_EQ(get({a->_tbc_pick_swatch, "cget", "-background"}), "#a0b0c0");
  EXPECT_EQ(saved("p[\"circle_color\"], p[\"grid_color\"], p[\"border_color\"]"),
            "#a0b0c0 #a0b0c0 #a0b0c0\n");
}

TEST_F(PatternTab, AutoColourAndReset) {
  Pixelmap& pm = grid(3, 2);
  press(button("Auto-colour (every neighbour differs)"));
  const auto& c = DEFAULT_ROUTE_COLORS;
  EXPECT_EQ(rows_of(a->tbc_list),
            (std::vector<std::string>{
                std::string("Tile (1, 1) \u2014 ") + c[0], std::string("Tile (1, 2) \u2014 ") + c[1],
                std::string("Tile (2, 1) \u2014 ") + c[2], std::string("Tile (2, 2) \u2014 ") + c[3],
                std::string("Tile (3, 1) \u2014 ") + c[0], std::string("Tile (3, 2) \u2014 ") + c[1]}));
  // Python checks that tiles sharing an edge differ.
  EXPECT_EQ(
      saved("all(p[\"tile_border_colors\"][\"%d,%d\" % (x, y)] != p[\"tile_border_colors\"][\"%d,%d\" % (x + "
            "dx, y + dy)] for x in range(3) for y in range(2) for dx, dy in ((1, 0), (0, 1)) if x + dx < 3 "
            "and y + dy < 2), len(p[\"tile_border_colors\"])"),
      "True 6\n");
  press(button("Reset to single colour"));
  EXPECT_TRUE(rows_of(a->tbc_list).empty());
  EXPECT_TRUE(pm.tile_border_colors.empty());
  // Reset without overrides still runs; Auto-colour on a custom surface only says why not.
  press(button("Reset to single colour"));
  pm.mode = "custom";
  const auto asked = dialogs.size();
  press(button("Auto-colour (every neighbour differs)"));
  ASSERT_EQ(dialogs.size(), asked + 1);
  EXPECT_NE(std::find(dialogs.back().begin(), dialogs.back().end(),
                      "Auto-colour only applies to Grid/Tile mode pixelmaps."),
            dialogs.back().end());
  EXPECT_NE(std::find(dialogs.back().begin(), dialogs.back().end(), "QOR Pixelmap"), dialogs.back().end());
  EXPECT_TRUE(pm.tile_border_colors.empty());
}

TEST_F(PatternTab, BorderOverrides) {
  Pixelmap& pm = grid(4, 2);
  pm.border_color = "#123456";
  a->_load_pattern_panel();
  // Outside the grid: the message, no chooser.
  a->v_tbc_col->set("5");
  a->v_tbc_row->set("1");
  press(a->_tbc_pick_swatch);
  ASSERT_NE(last_dialog(), nullptr);
  EXPECT_EQ((*last_dialog())[0], "tk_messageBox");
  EXPECT_NE(std::find(last_dialog()->begin(), last_dialog()->end(),
                      "Tile (5, 1) is outside this pixelmap (4 x 2 tiles)."),
            last_dialog()->end());
  EXPECT_TRUE(pm.tile_border_colors.empty());
  // Column 2, row 2: the chooser starts at the default colour; a cancel changes nothing.
  a->v_tbc_col->set(" 2 ");
  a->v_tbc_row->set("2.9");
  answer = "";
  press(a->_tbc_pick_swatch);
  EXPECT_EQ((*last_dialog())[2], "Tile (2, 2) border colour");
  EXPECT_EQ((*last_dialog())[4], "#123456");
  EXPECT_TRUE(rows_of(a->tbc_list).empty());
  answer = "#ff0000";
  press(a->_tbc_pick_swatch);
  EXPECT_EQ(get({a->_tbc_pick_swatch, "cget", "-background"}), "#ff0000");
  EXPECT_EQ(rows_of(a->tbc_list), std::vector<std::string>{"Tile (2, 2) \u2014 #ff0000"});
  // The next chooser for that tile starts at its own colour.
  answer = "";
  press(a->_tbc_pick_swatch);
  EXPECT_EQ((*last_dialog())[4], "#ff0000");
  // 0, -3, abc and an empty field all address column 1.
  for (const char* col : {"0", "-3", "abc", ""}) {
    a->v_tbc_col->set(col);
    a->v_tbc_row->set("1");
    answer = "#00ff00";
    press(a->_tbc_pick_swatch);
    EXPECT_EQ((*last_dialog())[2], "Tile (1, 1) border colour") << col;
    EXPECT_EQ(a->v_tbc_col->get(), col);
  }
  EXPECT_EQ(saved("sorted(p[\"tile_border_colors\"].items())"), "[('0,0', '#00ff00'), ('1,1', '#ff0000')]\n");
  // Clear on a tile without an override removes nothing and keeps the swatch.
  a->v_tbc_col->set("3");
  press(button("Clear"));
  EXPECT_EQ(rows_of(a->tbc_list).size(), 2u);
  EXPECT_EQ(get({a->_tbc_pick_swatch, "cget", "-background"}), "#00ff00");
  a->v_tbc_col->set("1");
  press(button("Clear"));
  EXPECT_EQ(rows_of(a->tbc_list), std::vector<std::string>{"Tile (2, 2) \u2014 #ff0000"});
  // Remove with no row selected does nothing; with one, it removes that row's tile.
  press(button("Remove selected override"));
  EXPECT_EQ(pm.tile_border_colors.size(), 1u);
  get({a->tbc_list, "selection", "set", 0});
  press(button("Remove selected override"));
  EXPECT_TRUE(pm.tile_border_colors.empty());
  EXPECT_EQ(saved("p[\"tile_border_colors\"]"), "{}\n");
}

TEST_F(PatternTab, TileLabels) {
  Pixelmap& pm = grid(4, 2);
  auto set_label = [&](const char* col, const char* row, const char* text) {
    a->v_lbl_col->set(col);
    a->v_lbl_row->set(row);
    a->v_lbl_text->set(text);
    press(button("Set"));
  };
  set_label("3", "2", "Spare");
  EXPECT_EQ(rows_of(a->lbl_list), std::vector<std::string>{"(3, 2) \u2192 Spare"});
  EXPECT_EQ(saved("p[\"labels\"]"), "{'2,1': 'Spare'}\n");
  // Replacing keeps one row; blanks around a word go; blanks alone remove the label.
  set_label("3", "2", "  Spare B  ");
  EXPECT_EQ(rows_of(a->lbl_list), std::vector<std::string>{"(3, 2) \u2192 Spare B"});
  set_label("3", "2", "   ");
  EXPECT_TRUE(rows_of(a->lbl_list).empty());
  set_label("3", "2", "");  // on a tile without a label: nothing to remove
  EXPECT_TRUE(pm.labels.empty());
  // Return in the text field stores nothing; only Set does.
  a->v_lbl_text->set("typed");
  commit(*a->v_lbl_text);
  EXPECT_TRUE(pm.labels.empty());
  // Rows in tile order; the second row's remove takes tile (1, 3)'s label.
  pm.rows = 3;
  set_label("2", "1", "b");
  set_label("1", "3", "a3");
  set_label("1", "2", "[exec touch x]");
  EXPECT_EQ(rows_of(a->lbl_list), (std::vector<std::string>{"(1, 2) \u2192 [exec touch x]",
                                                            "(1, 3) \u2192 a3", "(2, 1) \u2192 b"}));
  press(button("Remove selected label"));  // nothing selected
  EXPECT_EQ(pm.labels.size(), 3u);
  get({a->lbl_list, "selection", "set", 1});
  press(button("Remove selected label"));
  EXPECT_EQ(saved("sorted(p[\"labels\"].items())"), "[('0,1', '[exec touch x]'), ('1,0', 'b')]\n");
  EXPECT_FALSE(fs::exists("x"));
  // After a shrink the labels outside stay listed and removable, but Set refuses their tiles.
  pm.cols = 1;
  const auto asked = dialogs.size();
  set_label("2", "1", "c");
  ASSERT_EQ(dialogs.size(), asked + 1);
  EXPECT_NE(std::find(dialogs.back().begin(), dialogs.back().end(),
                      "Tile (2, 1) is outside this pixelmap (1 x 3 tiles)."),
            dialogs.back().end());
  EXPECT_EQ(pm.labels.find({1, 0})->c_str(), std::string("b"));
  get({a->lbl_list, "selection", "set", 1});
  press(button("Remove selected label"));
  EXPECT_EQ(pm.labels.size(), 1u);
}

TEST_F(PatternTab, HalfColumnsAndCustomSurfacesCountAsTiles) {
  struct Case {
    std::int64_t cols;
    double frac;
    const char* mode;
    const char* col;
    const char* row;
    const char* refusal;  // empty: accepted
  };
  const Case cases[] = {
      {3, 0.5, "grid", "4", "1", ""},
      {3, 0.5, "grid", "5", "1", "Tile (5, 1) is outside this pixelmap (4 x 2 tiles)."},
      {4, 0, "custom", "1", "1", ""},
      {4, 0, "custom", "1", "2", "Tile (1, 2) is outside this pixelmap (1 x 1 tiles)."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + " " + k.col + "," + k.row);
    Pixelmap& pm = grid(k.cols, 2, k.frac);
    pm.mode = k.mode;
    for (bool label : {true, false}) {
      const auto asked = dialogs.size();
      answer = "#abcdef";
      if (label) {
        a->v_lbl_col->set(k.col);
        a->v_lbl_row->set(k.row);
        a->v_lbl_text->set("L");
        press(button("Set"));
      } else {
        a->v_tbc_col->set(k.col);
        a->v_tbc_row->set(k.row);
        press(a->_tbc_pick_swatch);
      }
      const bool refused = *k.refusal != '\0';
      EXPECT_EQ((label ? pm.labels : pm.tile_border_colors).size(), refused ? 0u : 1u);
      if (refused) {
        ASSERT_EQ(dialogs.size(), asked + 1);
        EXPECT_NE(std::find(dialogs.back().begin(), dialogs.back().end(), k.refusal), dialogs.back().end());
      }
    }
  }
}

TEST_F(PatternTab, ChoosingAnotherCanvasInTheTreeReloadsTheTabBeforeItWrites) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
  Pixelmap* first = &grid(4, 2);
  const std::string first_id = first->id;
  first->labels.set({0, 0}, "A");
  a->_add_canvas();  // a second canvas with a pixelmap of its own, now selected
  Pixelmap* second = a->current_pixelmap();
  const std::string second_id = second->id;
  const std::string second_canvas = a->sel_canvas_id;
  second->border_px = 4;
  second->labels.set({1, 0}, "B1");
  second->labels.set({0, 1}, "B2");
  first = a->_find_pixelmap(first_id).second;
  first->border_px = 1;
  a->_select_pixelmap(first_id);
  // A thickness typed for the first pixelmap but not committed, then the second canvas chosen by a
  // real click on its tree row.
  a->v_border_px->set("7");
  std::string row;
  for (const auto& [item, what] : a->_tree_ids)
    if (what.first == "canvas" && what.second == second_canvas) row = item;
  ASSERT_FALSE(row.empty());
  get({a->tree, "see", row});
  interp->update();
  const auto box = interp->call_list({a->tree, "bbox", row});
  ASSERT_EQ(box.size(), 4u);
  const int x = std::stoi(get({"winfo", "rootx", a->tree})) + std::stoi(box[0]) + std::stoi(box[2]) / 2;
  const int y = std::stoi(get({"winfo", "rooty", a->tree})) + std::stoi(box[1]) + std::stoi(box[3]) / 2;
  ASSERT_TRUE(xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1",
                  [&] { return a->sel_pm_id == second_id; }));
  // The tab shows the second pixelmap, so Return writes its own values and the remove button acts on
  // the rows it lists.
  EXPECT_EQ(a->v_border_px->get(), "4");
  EXPECT_EQ(rows_of(a->lbl_list), (std::vector<std::string>{"(1, 2) \u2192 B2", "(2, 1) \u2192 B1"}));
  commit(*a->v_border_px);
  get({a->lbl_list, "selection", "set", 0});
  press(button("Remove selected label"));
  EXPECT_EQ(saved("[(q[\"border_px\"], q[\"labels\"]) for k in json.load(open(\"" +
                  (dir / "p.qorpixelmap.json").string() + "\"))[\"canvases\"] for q in k[\"pixelmaps\"]]"),
            "[(1, {'0,0': 'A'}), (4, {'1,0': 'B1'})]\n");
}

}  // namespace
}  // namespace qorpixelmap
