// The colour fields of the Test Patterns page in a real window at the tool's start-up size: for
// every colour row, what its swatch shows for a typed text is the colour the live preview draws
// and the colour the clip draws (real ffmpeg, the page's own job), both pictures counted by
// Pillow; a text that neither reads shows, and draws, the field's default.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/engine/render_queue.h"
#include "qorgenerator/tests/media_helpers.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "qorgenerator/window/generator_tab.h"
#include "raster/image.h"

namespace qorgenerator {
namespace {

namespace fs = std::filesystem;

class ColourFields : public testing::PanelTest<> {
 protected:
  ColourFields() : PanelTest("qorgen-colours") {}

  // The swatch of the colour row whose field holds the variable `name`.
  std::string swatch_of(std::string_view name) {
    const std::string want = v(name).name();
    std::string found;
    std::function<void(const std::string&)> walk = [&](const std::string& w) {
      if (!found.empty()) return;
      if (tk().call({"winfo", "class", w}) == "Entry" && tk().call({w, "cget", "-textvariable"}) == want) {
        for (const std::string& c : tk().call_list({"winfo", "children", tk().call({"winfo", "parent", w})}))
          if (tk().call({"winfo", "class", c}) == "Canvas") found = c;
        return;
      }
      for (const std::string& c : tk().call_list({"winfo", "children", w}))
        walk(c);
    };
    walk(".qg");
    return found;
  }
};

// How many pixels of each (picture, "#rrggbb") pair hold exactly that colour, as Pillow counts.
std::vector<long long> pillow_counts(const std::vector<std::pair<std::string, std::string>>& asks) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                "import sys\nfrom PIL import Image\n"
                                "a = sys.argv[1:]\n"
                                "for p, c in zip(a[0::2], a[1::2]):\n"
                                "    im = Image.open(p).convert('RGB')\n"
                                "    want = tuple(int(c[i:i + 2], 16) for i in (1, 3, 5))\n"
                                "    print(sum(n for n, px in im.getcolors(1 << 24) if px == want))\n"};
  for (const auto& [path, colour] : asks) {
    argv.push_back(path);
    argv.push_back(colour);
  }
  // Ninety-odd pictures in one run: on two busy cores that takes longer than a single picture's
  // minute.
  const platform::ProcessResult r = testing::run(argv, std::chrono::seconds(240));
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  std::vector<long long> out;
  std::istringstream in(r.out);
  for (long long n; in >> n;)
    out.push_back(n);
  return out;
}

TEST_F(ColourFields, SwatchPreviewAndClipDrawTheSameColour) {
  QORGeneratorTab& t = open();
  tk().call({t.nb, "select", t.tab_patterns});
  tk().update();
  v("v_pat_w").set("320");
  v("v_pat_h").set("180");
  v("v_pat_codec").set("png");
  v("v_logo_mode").set(std::string(LOGO_MODE_NONE));
  v("v_text_show").set("0");
  v("v_tc_mode").set(std::string(TEXT_MODE_STATIC));
  v("v_tc_text").set("HH");
  struct Row {
    std::string_view pattern;
    const char* var;
    std::string_view fallback;  // the field's default
    std::vector<std::pair<const char*, const char*>> setup;
    long long least;  // pixels of the colour each picture must hold at least
  };
  const Row rows[] = {
      {PATTERN_CROSSHATCH, "v_hatch_color", "#ffffff", {}, 1000},
      {PATTERN_MOVE_HLINE, "v_move_color", ACCENT, {}, 1000},
      {PATTERN_SOLID_BLACK, "v_hatch_circle_color", ACCENT, {{"v_hatch_circle", "1"}, {"v_hatch_circle_thickness", "6"}}, 1000},
      {PATTERN_SOLID_BLACK, "v_hatch_outline_color", RED, {{"v_hatch_outline", "1"}, {"v_hatch_outline_thickness", "6"}}, 1000},
      {PATTERN_SOLID_BLACK,
       "v_label_color",
       "#ffffff",
       {{"v_label_show", "1"}, {"v_label_alpha", "100"}, {"v_label_thickness", "0"}, {"v_label_scale_pct", "400"}},
       100},
      {PATTERN_TEXT_TIMECODE, "v_tc_bg_color", "#000000", {}, 20000},
      {PATTERN_TEXT_TIMECODE, "v_tc_text_color", "#ffffff", {{"v_tc_thickness", "0"}, {"v_tc_size_pct", "50"}}, 200},
      {PATTERN_SOLID_BLACK,
       "v_text_color",
       "#ffffff",
       {{"v_text_show", "1"}, {"v_text_str", "HH"}, {"v_text_thickness", "0"}, {"v_text_size", "60"}},
       200},
  };
  struct Typed {
    const char* text;
    const char* colour;  // nullptr: the field's default
  };
  const Typed typed[] = {{"#f00", "#ff0000"},      {"Orange", "#ffa500"}, {" 00FF80 ", "#00ff80"},
                         {"darkorange", nullptr}, {"#12345", nullptr},  {"red@0.5", nullptr}};
  std::vector<std::pair<std::string, std::string>> asks;
  std::vector<std::string> what;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.var);
    select_pattern(row.pattern);
    std::vector<std::pair<const char*, std::string>> before;
    for (const auto& [name, value] : row.setup) {
      before.emplace_back(name, v(name).get());
      v(name).set(value);
    }
    const std::string swatch = swatch_of(row.var);
    ASSERT_FALSE(swatch.empty());
    for (const Typed& k : typed) {
      SCOPED_TRACE(k.text);
      const std::string want = k.colour ? k.colour : std::string(row.fallback);
      v(row.var).set(k.text);
      EXPECT_EQ(tk().call({swatch, "cget", "-background"}), want);
      // The live preview of the page at the typed size.
      t._update_preview();
      ASSERT_TRUE(t._preview_cache_img);
      const std::string preview = dir_.file("preview" + std::to_string(n) + ".png");
      ASSERT_TRUE(raster::save_png(preview, *t._preview_cache_img));
      // The clip the page's job makes.
      const RenderJob job = t._pattern_job_params();
      const std::string clip = dir_.file("clip" + std::to_string(n) + ".png");
      testing::run_ok(build_pattern_command("ffmpeg", clip, *job.pattern, *job.width, *job.height,
                                            fps_key_value(*job.fps), *job.duration,
                                            pattern_command_options(job, "no "))
                          .cmd);
      asks.push_back({preview, want});
      asks.push_back({clip, want});
      what.push_back(std::string(row.var) + " = '" + k.text + "'");
      ++n;
    }
    for (const auto& [name, value] : before)
      v(name).set(value);
  }
  const std::vector<long long> counts = pillow_counts(asks);
  ASSERT_EQ(counts.size(), asks.size());
  std::size_t i = 0;
  for (const Row& row : rows)
    for (std::size_t k = 0; k < std::size(typed); ++k, i += 2) {
      EXPECT_GE(counts[i], row.least) << what[i / 2] << ": preview, " << asks[i].second;
      EXPECT_GE(counts[i + 1], row.least) << what[i / 2] << ": clip, " << asks[i].second;
    }
}

}  // namespace
}  // namespace qorgenerator
