// Drawn buttons whose label starts with the full-width plus, under a real Tk window: they keep the
// size and the place of every part of the label that the font that has the plus would give them,
// without the process ever mapping that font in.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "raster/colour.h"
#include "testing/mapped_files.h"
#include "tk/tk.h"
#include "ui/tests/canvas_probe.h"
#include "ui/widgets.h"

namespace ui {
namespace {

using testing::numbers;

using qor::test::has_mapped;

WidgetLook look_for(const tk::Obj& font) {
  WidgetLook look;
  look.bg = "#101010";
  look.fg = "#8a8a95";
  look.fg_disabled = "#555555";
  look.card = "#202020";
  look.border = "#303030";
  look.accent = "#40ff40";
  look.font = font;
  look.px = [](double n) { return static_cast<long long>(n); };
  return look;
}

std::vector<std::string> items_of(tk::Interp& interp, const std::string& canvas, const std::string& type) {
  std::vector<std::string> out;
  for (const std::string& id : interp.call_list({canvas, "find", "all"}))
    if (interp.call({canvas, "type", id}) == type) out.push_back(id);
  return out;
}

struct Case {
  double scaling;  // Tk's pixels per point
  std::vector<tk::Obj> font;
  std::string label;
  double padx;
};

// What our button shows, read back from its canvas.
struct Drawn {
  long long width = 0, height = 0;
  std::vector<std::vector<double>> bars;  // the two rectangles' coordinates
  std::vector<double> rest_at;            // where the text after the plus is set
  std::string rest;
  std::string rest_anchor;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {96.0 / 72.0, {"Noto Sans", 8}, "\uff0b  Quick-convert files\u2026", 12},
      {96.0 / 72.0, {"Noto Sans", 9}, "\uff0b  Add AME codec", 14},
      {96.0 / 72.0, {"DejaVu Sans", 10}, "\uff0b", 16},
      {144.0 / 72.0, {"Noto Sans", 8}, "\uff0b  Quick-convert files\u2026", 12},
      {120.0 / 72.0, {"Noto Sans", 13}, "\uff0bx", 9},
      {108.0 / 72.0, {"Noto Sans", 8}, "\uff0b  Add pair", 12},
      {96.0 / 72.0, {"DejaVu Sans", -15}, "\uff0b Add", 10},
  };
  return all;
}

TEST(WidePlusButton, KeepsTheSizeAndPlacesOfTheFontsPlusWithoutMappingThatFont) {
  // Each display factor in an interpreter of its own, so that no font of another factor is reused.
  std::vector<Drawn> drawn;
  for (const Case& c : cases()) {
    tk::Interp interp;
    interp.call({"tk", "scaling", c.scaling});
    const tk::Obj font = tk::Obj::list(std::span<const tk::Obj>(c.font));
    RoundButton b(interp, ".b", {.text = c.label, .padx = c.padx, .pady = 6}, look_for(font));
    interp.call({"pack", ".b"});
    interp.update();
    EXPECT_EQ(b.text(), c.label);
    Drawn d;
    d.width = std::stoll(interp.call({".b", "cget", "-width"}));
    d.height = std::stoll(interp.call({".b", "cget", "-height"}));
    for (const std::string& id : items_of(interp, ".b", "rectangle")) {
      d.bars.push_back(numbers(interp.call({".b", "coords", id})));
      EXPECT_EQ(interp.call({".b", "itemcget", id, "-outline"}), "");
    }
    const std::vector<std::string> texts = items_of(interp, ".b", "text");
    if (!texts.empty()) {
      ASSERT_EQ(texts.size(), 1u);
      d.rest_at = numbers(interp.call({".b", "coords", texts[0]}));
      d.rest = interp.call({".b", "itemcget", texts[0], "-text"});
      d.rest_anchor = interp.call({".b", "itemcget", texts[0], "-anchor"});
    }
    drawn.push_back(d);
  }
  EXPECT_FALSE(has_mapped("DroidSansFallback"));

  // The font that has the plus, in the same kind of canvas: the size it takes, and where the whole
  // label, centred, puts the plus and the text after it (this maps that font in, so it comes last).
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    const Drawn& d = drawn[i];
    SCOPED_TRACE(c.label + " at " + std::to_string(c.scaling));
    tk::Interp interp;
    interp.call({"tk", "scaling", c.scaling});
    const tk::Obj font = tk::Obj::list(std::span<const tk::Obj>(c.font));
    const long long whole = std::stoll(interp.call({"font", "measure", font, c.label}));
    const long long plus = std::stoll(interp.call({"font", "measure", font, "\uff0b"}));
    const long long line = std::stoll(interp.call({"font", "metrics", font, "-linespace"}));
    EXPECT_EQ(d.width, whole + 2 * static_cast<long long>(c.padx));
    EXPECT_EQ(d.height, line + 12);
    interp.call({"canvas", ".ref", "-width", d.width, "-height", d.height, "-highlightthickness", 0, "-bd", 0});
    const std::string id =
        interp.call({".ref", "create", "text", d.width / 2, d.height / 2, "-text", c.label, "-font", font});
    const std::vector<double> box = numbers(interp.call({".ref", "bbox", id}));
    ASSERT_EQ(box.size(), 4u);
    // The box holds a pixel of slack on each side.
    const double left = box[0] + 1, top = box[1] + 1, bottom = box[3] - 1;

    const std::string rest = c.label.substr(std::string("\uff0b").size());
    if (rest.empty()) {
      EXPECT_TRUE(d.rest_at.empty());
    } else {
      EXPECT_EQ(d.rest, rest);
      EXPECT_EQ(d.rest_anchor, "w");
      ASSERT_EQ(d.rest_at.size(), 2u);
      EXPECT_EQ(d.rest_at[0], left + static_cast<double>(plus));
      EXPECT_EQ(d.rest_at[1], static_cast<double>(d.height / 2));
    }
    // The bars cross inside the plus's own cell, one across and one down, centred on each other.
    ASSERT_EQ(d.bars.size(), 2u);
    const std::vector<double>& across = d.bars[0];
    const std::vector<double>& down = d.bars[1];
    for (const auto& bar : d.bars) {
      EXPECT_GE(bar[0], left);
      EXPECT_LE(bar[2], left + static_cast<double>(plus));
      EXPECT_GE(bar[1], top);
      EXPECT_LE(bar[3], bottom);
    }
    EXPECT_GT(across[2] - across[0], across[3] - across[1]);
    EXPECT_GT(down[3] - down[1], down[2] - down[0]);
    EXPECT_EQ(across[3] - across[1], down[2] - down[0]);
    EXPECT_LE(std::abs((across[0] + across[2]) - (down[0] + down[2])), 1.0);
    EXPECT_LE(std::abs((down[1] + down[3]) - (across[1] + across[3])), 1.0);
  }
}

TEST(WidePlusButton, BarsFollowTheLabelsColourThroughHoverAndDisabling) {
  tk::Interp interp;
  interp.call({"tk", "scaling", 96.0 / 72.0});
  // At 10.67 pixels to the em (682 64ths) the font's bars are three quarters of a pixel thick:
  // drawn one pixel thick, they take that share of the label's colour.
  const tk::Obj font = tk::Obj::list({"Noto Sans", 8});
  RoundButton b(interp, ".b", {.text = "\uff0b  Add", .fill = "#202020", .hover = "#404040", .fg = "#a0a0a0"},
                look_for(font));
  auto bar_fill = [&] { return interp.call({".b", "itemcget", items_of(interp, ".b", "rectangle")[0], "-fill"}); };
  const double share = 72.0 * 682 / 64 / 1000;
  EXPECT_EQ(bar_fill(), raster::mix("#202020", "#a0a0a0", share));
  b._fade(1.0);
  ASSERT_TRUE(interp.run_until([&] { return !b.fading(); }, std::chrono::seconds(5)));
  EXPECT_EQ(bar_fill(), raster::mix("#404040", "#a0a0a0", share));
  b.set_enabled(false);
  EXPECT_EQ(bar_fill(), raster::mix(raster::mix("#202020", "#000000", 0.35), "#555555", share));
  EXPECT_EQ(interp.call({".b", "itemcget", items_of(interp, ".b", "text")[0], "-fill"}), "#555555");
  // A new label without the plus stands as text alone, and one with it again takes its bars back.
  b.configure({.text = "Add"});
  EXPECT_TRUE(items_of(interp, ".b", "rectangle").empty());
  EXPECT_EQ(interp.call({".b", "itemcget", items_of(interp, ".b", "text")[0], "-text"}), "Add");
  b.configure({.text = "\uff0b"});
  EXPECT_EQ(items_of(interp, ".b", "rectangle").size(), 2u);
  EXPECT_TRUE(items_of(interp, ".b", "text").empty());
}

TEST(WidePlusButton, ABoldLabelKeepsTheFontsPlus) {
  tk::Interp interp;
  const tk::Obj font = tk::Obj::list({"Noto Sans", 9, "bold"});
  RoundButton b(interp, ".b", {.text = "\uff0b  Add", .padx = 10}, look_for(font));
  EXPECT_TRUE(items_of(interp, ".b", "rectangle").empty());
  EXPECT_EQ(interp.call({".b", "itemcget", items_of(interp, ".b", "text")[0], "-text"}), "\uff0b  Add");
  EXPECT_EQ(std::stoll(interp.call({".b", "cget", "-width"})),
            std::stoll(interp.call({"font", "measure", font, "\uff0b  Add"})) + 20);
}

}  // namespace
}  // namespace ui
