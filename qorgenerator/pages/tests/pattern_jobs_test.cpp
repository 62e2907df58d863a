// The job side of the Test Patterns page in a real window at the tool's start-up size: the
// options record and the render job read from the page's variables, clips of a table of
// patterns and codecs rendered through the real render queue and read back with ffprobe, the
// automatic durations driven through the page's own widgets, and the accurate preview's render
// (real ffmpeg, and scripted stand-ins for its failures) with its private temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <memory>
#include <string_view>

#include "platform/process.h"
#include "testing/private_display.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/generator_tool.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/patterns/pattern_durations.h"
#include "qorgenerator/tests/media_helpers.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "testing/ffmpeg_listing.h"
#include "testing/temp_dir.h"
#include "qorgenerator/tests/x_input.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CountingTab : public QORGeneratorTab {
 public:
  using QORGeneratorTab::QORGeneratorTab;
  void _update_preview() override { ++previews; }
  int previews = 0;
};

struct Box {
  std::string icon, title, text;
};

// An executable shell script standing in for ffmpeg.
std::string write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
    out.push_back(e.path().filename().string());
  return out;
}

class PatternJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    ::setenv("HOME", dir_.path().c_str(), 1);
    DPI_SCALE = 1.0;
    fs::create_directories(temp_root());
    interp_ = std::make_unique<tk::Interp>();
  }
  void TearDown() override {
    tab_.reset();
    interp_.reset();
  }
  CountingTab& open(std::optional<std::string> ffmpeg = std::nullopt) {
    GeneratorHost host;
    if (ffmpeg) host.ffmpeg_path = *ffmpeg;
    tab_ = std::make_unique<CountingTab>(tk(), ".qg", &host);
    tab_->_message_box = [this](const std::string& icon, const std::string& title, const std::string& text) {
      boxes_.push_back({icon, title, text});
    };
    tab_->_accurate_temp_root = temp_root();
    tk().call({"pack", ".qg", "-fill", "both", "-expand", 1});
    tk().call({"wm", "geometry", ".", "1400x860+0+0"});
    tk().call({tab_->nb, "select", tab_->tab_patterns});
    tk().update();
    tk().call({"raise", "."});
    tk().update();
    return *tab_;
  }
  fs::path temp_root() const { return dir_.path() / "tmp"; }
  tk::Interp& tk() { return *interp_; }
  tk::Var& v(std::string_view name) { return tab_->var(name); }
  void select_pattern(std::string_view id) { testing::select_pattern(tk(), *tab_, id); }
  // Scrolls the options column so that `w` is on screen when it lies in it, then clicks its
  // middle.
  void click(const std::string& w) {
    std::string inner = w, canvas;
    while (true) {
      const std::string parent = tk().call({"winfo", "parent", inner});
      if (parent.empty()) break;
      if (tk().call({"winfo", "class", parent}) == "Canvas" && parent.ends_with(".canvas")) {
        canvas = parent;
        break;
      }
      inner = parent;
    }
    if (!canvas.empty()) {
      const double top = std::stod(tk().call({"winfo", "rooty", w})) - std::stod(tk().call({"winfo", "rooty", inner}));
      const double height = std::stod(tk().call({"winfo", "height", inner}));
      tk().call({canvas, "yview", "moveto", std::max(0.0, (top - 200) / height)});
      tk().update();
    }
    const int x = std::stoi(tk().call({"winfo", "rootx", w}));
    const int y = std::stoi(tk().call({"winfo", "rooty", w}));
    const int width = std::stoi(tk().call({"winfo", "width", w}));
    const int height = std::stoi(tk().call({"winfo", "height", w}));
    ASSERT_LT(y + height / 2, 860) << w << " is on screen";
    testing::click_at(tk(), x + width / 2, y + height / 2);
  }
  // A check button clicked when it is shown, else invoked as a click would.
  void toggle(const std::string& check) {
    if (tk().call({"winfo", "ismapped", check}) == "1")
      click(check);
    else
      tk().call({check, "invoke"});
  }
  // One answer to a Tk file or folder dialog, shared with the timers that give it.
  struct DialogAsk {
    std::string dialog, path, filter;
    bool has_filter = false, cancel = false, done = false;
    int pending = 0;
  };
  // Answers the dialog once it is up: its filter is read, then Cancel, or the path and OK (the
  // folder dialog opens a typed folder at the first OK and takes it at the next).
  void answer_dialog(std::shared_ptr<DialogAsk> ask, int ms) {
    ++ask->pending;
    tk().after(ms, [this, ask] {
      --ask->pending;
      if (ask->done) return;
      const std::string w = "." + ask->dialog;
      if (tk().call({"winfo", "exists", w}) != "1" || tk().call({"winfo", "ismapped", w}) != "1") {
        answer_dialog(ask, 20);
        return;
      }
      const std::string data = "::tk::dialog::file::" + ask->dialog;
      if (ask->has_filter) ask->filter = tk().call({"set", data + "(filter)"});
      // Both dialogs keep their Cancel button in the array; a generated Escape would need the
      // keyboard focus, which a loaded shared display may not give the dialog.
      if (ask->cancel) {
        tk().call({tk().call({"set", data + "(cancelBtn)"}), "invoke"});
      } else {
        const std::string ent = tk().call({"set", data + "(ent)"});
        tk().call({ent, "delete", 0, "end"});
        tk().call({ent, "insert", 0, ask->path});
        tk().call({tk().call({"set", data + "(okBtn)"}), "invoke"});
        answer_dialog(ask, 20);
      }
    });
  }
  // The check button of the page whose variable is `name`.
  std::string check_of(std::string_view name) {
    std::string found;
    std::function<void(const std::string&)> walk = [&](const std::string& w) {
      if (!found.empty()) return;
      if (tk().call({"winfo", "class", w}) == "TCheckbutton" && tk().call({w, "cget", "-variable"}) == v(name).name())
        found = w;
      for (const std::string& c : tk().call_list({"winfo", "children", w}))
        walk(c);
    };
    walk(".qg");
    return found;
  }

  // Ticks the automatic-duration box whose variable is `box_var` through `press`, with the box
  // off while `type` fills the page and Duration holds 00:00:42 before the tick. Duration is then
  // `expected`, or keeps its value where that is null.
  void expect_duration_from_box(std::string_view box_var, const std::function<void()>& press,
                                const std::function<void()>& type, const char* expected) {
    if (v(box_var).get_bool_or(false)) press();
    ASSERT_FALSE(v(box_var).get_bool_or(true));
    type();
    v("v_pat_dur").set("00:00:42");
    press();
    ASSERT_TRUE(v(box_var).get_bool_or(false));
    EXPECT_EQ(v("v_pat_dur").get(), expected ? expected : "00:00:42");
  }

  qor::test::TempDir dir_{"qorgen-patjobs"};
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<CountingTab> tab_;
  std::vector<Box> boxes_;
};

// ---------------------------------------------------------------------------------------
// Options record and render job
// ---------------------------------------------------------------------------------------

TEST_F(PatternJobs, OptionsRecordReadsEveryVariableInOrder) {
  CountingTab& t = open();
  struct Key {
    const char* key;
    const char* var;  // nullptr: not a Tk variable
    const char* typed;
    Json expected;
  };
  const Key keys[] = {
      {"steps", "v_wedge_steps", "12.9", 12},
      {"hcount", "v_hatch_hcount", "7", 7},
      {"vcount", "v_hatch_vcount", "-3", -3},
      {"color", "v_hatch_color", "#102030", "#102030"},
      {"thickness", "v_hatch_thickness", "5", 5},
      {"circle", "v_hatch_circle", "1", true},
      {"circle_color", "v_hatch_circle_color", "#aabbcc", "#aabbcc"},
      {"circle_thickness", "v_hatch_circle_thickness", "6", 6},
      {"outline", "v_hatch_outline", "1", true},
      {"outline_color", "v_hatch_outline_color", "", "#ff6b6b"},
      {"outline_thickness", "v_hatch_outline_thickness", "abc", 3},
      {"speed", "v_move_speed", "90.5", 90.5},
      {"count", "v_move_count", "9", 9},
      {"label", "v_label_show", "1", true},
      {"label_color", "v_label_color", "#010203", "#010203"},
      {"label_thickness", "v_label_thickness", "4", 4},
      {"label_alpha", "v_label_alpha", "55", 55},
      {"label_bg_alpha", "v_label_bg_alpha", "", 90},
      {"label_scale_pct", "v_label_scale_pct", "150", 150},
      {"label_position", "v_label_position", "top_left", "top_left"},
      {"label_content", "v_label_content", "name_only", "name_only"},
      {"label_name", "v_label_name", "", ""},
      {"bg_color", "v_tc_bg_color", "#222222", "#222222"},
      {"bg_alpha", "v_tc_bg_alpha", "50", 50.0},
      {"text_mode", "v_tc_mode", "count_down", "count_down"},
      {"text", "v_tc_text", "", "QOR GENERATOR"},
      {"text_color", "v_tc_text_color", "#00ff00", "#00ff00"},
      {"tc_thickness", "v_tc_thickness", "3", 3},
      {"text_size_pct", "v_tc_size_pct", "7.5", 7.0},
      {"font_path", "v_tc_font_path", "/fonts/a.ttf", "/fonts/a.ttf"},
      {"tc_format", "v_tc_format", "ms", "ms"},
      {"time_unit", "v_tc_time_unit", "minutes", "minutes"},
      {"pos_x", nullptr, nullptr, 0.25},
      {"pos_y", nullptr, nullptr, 0.75},
      {"countdown_start", "v_tc_countdown_start", "-3", -3.0},
      {"countdown_stop", "v_tc_countdown_stop", "", 0.0},
      {"countup_stop", "v_tc_countup_stop", "1e2", 100.0},
      {"duration", "v_pat_dur", "9:0:1:30", 90.0},
      {"grid_auto", "v_grid_auto", "0", false},
      {"grid_cell_px", "v_grid_cell_px", "80", 80},
      {"grid_rows", "v_grid_rows", "", 18},
      {"grid_cols", "v_grid_cols", "40", 40},
      {"grid_group", "v_grid_group", "3", 3},
      {"grid_checker_n", "v_grid_checker_n", "2", 2},
  };
  for (const Key& k : keys)
    if (k.var) v(k.var).set(k.typed);
  t.v_tc_pos_x = 0.25;
  t.v_tc_pos_y = 0.75;
  select_pattern("crosshatch");
  const PatternOptions opts = t._pattern_opts();
  ASSERT_EQ(opts.size(), 44u);
  std::size_t i = 0;
  for (const auto& [key, value] : opts.items()) {
    SCOPED_TRACE(key);
    ASSERT_LT(i, std::size(keys));
    EXPECT_EQ(key, keys[i].key);
    EXPECT_EQ(value, keys[i].expected);
    ++i;
  }
  // The line keys follow the pattern rendered, given or selected; nothing selected reads the
  // crosshatch controls.
  v("v_move_color").set("");
  v("v_move_thickness").set("7");
  EXPECT_EQ(t._pattern_opts("move_hline")["color"], "#00e676");
  EXPECT_EQ(t._pattern_opts("move_hline")["thickness"], 7);
  EXPECT_EQ(t._pattern_opts("smpte_bars")["color"], "#102030");
  tk().call({t.cb_pattern, "set", "nothing chosen"});
  EXPECT_EQ(tk().call({t.cb_pattern, "current"}), "-1");
  EXPECT_EQ(t._pattern_opts()["thickness"], 5);
  v("v_tc_font_path").set("");
  EXPECT_TRUE(t._pattern_opts()["font_path"].is_null());
  // Colour fields hand on the colour their swatch shows: "#rrggbb", or the field's default.
  const std::tuple<const char*, const char*, const char*, const char*> colours[] = {
      {"v_hatch_circle_color", "circle_color", "Orange", "#ffa500"},
      {"v_hatch_outline_color", "outline_color", "darkorange", "#ff6b6b"},
      {"v_tc_bg_color", "bg_color", "#f00", "#ff0000"},
      {"v_tc_text_color", "text_color", " #ABC ", "#aabbcc"},
      {"v_label_color", "label_color", "#12345", "#ffffff"},
      {"v_hatch_color", "color", "Grey", "#808080"}};
  for (const auto& [name, key, text, want] : colours) {
    v(name).set(text);
    EXPECT_EQ(t._pattern_opts()[key], want) << name;
  }
  v("v_move_color").set("nonsense");
  EXPECT_EQ(t._pattern_opts("move_vline")["color"], "#00e676");
}

TEST_F(PatternJobs, LenientReaders) {
  CountingTab& t = open();
  struct Pct {
    const char* var;
    const char* typed;
    double default_pct;
    double expected;
  };
  const Pct pcts[] = {
      {"v_logo_opacity", "50", 100, 0.5},  {"v_logo_opacity", "150", 100, 1.0}, {"v_logo_opacity", "-20", 100, 0.0},
      {"v_logo_opacity", "abc", 100, 1.0}, {"v_logo_opacity", "abc", 150, 1.5}, {"v_logo_opacity", "nan", 100, 1.0},
      {"v_logo_opacity", "", 40, 0.4},     {"v_label_alpha", "33.9", 100, 0.33}, {"v_label_alpha", "x", 90, 0.9},
  };
  for (const Pct& p : pcts) {
    v(p.var).set(p.typed);
    EXPECT_DOUBLE_EQ(t._safe_pct(p.var, p.default_pct), p.expected) << p.var << "=" << p.typed;
  }
  struct Int {
    const char* var;
    const char* typed;
    long long expected;  // with the default 7
  };
  // A text variable must hold a whole number; an integer variable cuts a decimal toward zero.
  const Int ints[] = {{"v_logo_scale", "33", 33},   {"v_logo_scale", "33.5", 7}, {"v_logo_scale", "", 7},
                      {"v_logo_scale", "-4", -4},   {"v_text_size", "33.5", 33}, {"v_text_size", "-7.9", -7},
                      {"v_text_size", "", 7},       {"v_text_size", "abc", 7}};
  for (const Int& i : ints) {
    v(i.var).set(i.typed);
    EXPECT_EQ(t._safe_int(i.var, 7), i.expected) << i.var << "=" << i.typed;
  }
}

TEST_F(PatternJobs, JobHoldsItsTwentyThreeKeys) {
  CountingTab& t = open();
  v("v_pat_out_dir").set(dir_.path().string());
  const RenderJob job = t._pattern_job_params();
  // The keys a pattern job carries, and none of the other kinds'.
  const std::vector<std::pair<const char*, bool>> present{
      {"kind", !job.kind.empty()},
      {"label", job.label.has_value()},
      {"pattern", job.pattern.has_value()},
      {"width", job.width.has_value()},
      {"height", job.height.has_value()},
      {"fps", job.fps.has_value()},
      {"duration", job.duration.has_value()},
      {"logo_mode", job.logo_mode.has_value()},
      {"logo_path", job.logo_path.has_value()},
      {"logo_scale_pct", job.logo_scale_pct.has_value()},
      {"logo_opacity", job.logo_opacity.has_value()},
      {"logo_padding", job.logo_padding.has_value()},
      {"logo_position", job.logo_position.has_value()},
      {"logo_custom_xy", job.logo_custom_xy.has_value()},
      {"text_overlays", job.text_overlays.has_value()},
      {"embed_ltc", job.embed_ltc.has_value()},
      {"ltc_placement", job.ltc_placement.has_value()},
      {"ltc_level", job.ltc_level.has_value()},
      {"ltc_bits", job.ltc_bits.has_value()},
      {"out_path", job.out_path.has_value()},
      {"pattern_opts", job.pattern_opts.has_value()},
      {"codec", job.codec.has_value()},
      {"has_alpha", job.has_alpha.has_value()},
  };
  EXPECT_EQ(present.size(), 23u);
  for (const auto& [key, there] : present)
    EXPECT_TRUE(there) << key;
  EXPECT_FALSE(job.id || job.start || job.level || job.bits || job.interval_seconds || job.beep_freq ||
               job.beep_duration || job.offset_frames);
  EXPECT_EQ(job.kind, "pattern");
  EXPECT_EQ(*job.label, "Pattern testpattern.mp4");
  EXPECT_EQ(*job.logo_mode, "default");
  EXPECT_FALSE(job.logo_path->has_value());
  EXPECT_EQ(*job.logo_scale_pct, 33);
  EXPECT_EQ(*job.logo_position, "bottom_right");
  // The one text overlay and its seven values.
  ASSERT_EQ(job.text_overlays->size(), 1u);
  const TextOverlay& o = job.text_overlays->front();
  EXPECT_EQ(o.mode, "static");
  EXPECT_EQ(o.text, "QOR GENERATOR TEST");
  EXPECT_EQ(o.fontsize, 36);
  EXPECT_EQ(o.stroke_width, 2);
  EXPECT_EQ(o.color, "#ffffff");
  EXPECT_FALSE(o.fontfile.has_value());
  EXPECT_EQ(o.position, "bottom_left");
  EXPECT_EQ(job.pattern_opts->size(), 44u);

  // The extension by codec and audio; the job's path and label follow it.
  struct Ext {
    const char* codec;
    const char* without_audio;
    const char* with_audio;
  };
  const Ext exts[] = {{"libx264", ".mp4", ".mov"}, {"prores_ks", ".mov", ".mov"}, {"hap", ".mov", ".mov"},
                      {"hap_q", ".mov", ".mov"},   {"dxv", ".mov", ".mov"},       {"png", ".png", ".png"},
                      {"foo", ".mov", ".mov"},     {"", ".mp4", ".mov"}};
  for (const Ext& e : exts) {
    SCOPED_TRACE(e.codec);
    v("v_pat_codec").set(e.codec);
    EXPECT_EQ(t._pattern_out_ext(), e.without_audio);
    EXPECT_EQ(t._pattern_out_ext(true), e.with_audio);
    v("v_embed_ltc").set("1");
    const RenderJob with = t._pattern_job_params();
    EXPECT_EQ(with.out_path->filename().string(), std::string("testpattern") + e.with_audio);
    EXPECT_EQ(*with.label, std::string("Pattern testpattern") + e.with_audio);
    EXPECT_EQ(*with.embed_ltc, std::string(e.codec) != "png");
    v("v_embed_ltc").set("0");
  }
}

// One clip per row, from the page through the real queue, read back with ffprobe.
TEST_F(PatternJobs, PatternsAndCodecsRenderThroughTheQueue) {
  CountingTab& t = open();
  const fs::path out = dir_.path() / "clips";
  v("v_pat_out_dir").set(out.string());
  v("v_logo_mode").set(LOGO_MODE_NONE);
  v("v_pat_dur").set("00:00:01");
  struct Row {
    const char* pattern;
    const char* codec;
    const char* w;
    const char* h;
    const char* fps_label;
    bool staged;  // Add to Queue, then the staged jobs are started
    const char* file;
    const char* format;  // ffprobe's format_name
    const char* codec_name;
    const char* rate;
    const char* frames;
  };
  const Row rows[] = {
      {"smpte_hd_bars", "libx264", "64", "48", "25", false, "r1.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "25/1", "25"},
      {"color_grid", "libx264", "96", "64", "23.976", true, "r2.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "24000/1001",
       "24"},
      {"move_hline", "prores_ks", "48", "32", "29.970", false, "r3.mov", "mov,mp4,m4a,3gp,3g2,mj2", "prores",
       "30000/1001", "30"},
      {"crosshatch", "hap", "64", "64", "24", true, "r4.mov", "mov,mp4,m4a,3gp,3g2,mj2", "hap", "24/1", "24"},
      {"text_timecode", "hap_q", "128", "64", "50", false, "r5.mov", "mov,mp4,m4a,3gp,3g2,mj2", "hap", "50/1", "50"},
      {"move_diag_bars", "libx264", "64", "64", "60", false, "r6.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "60/1",
       "60"},
      {"step_wedge", "png", "80", "40", "25", true, "r7.png", "png_pipe", "png", "25/1", "1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    select_pattern(r.pattern);
    v("v_pat_codec").set(r.codec);
    v("v_pat_w").set(r.w);
    v("v_pat_h").set(r.h);
    v("v_pat_fps").set(r.fps_label);
    v("v_pat_out_name").set(fs::path(r.file).stem().string());
    if (r.staged) {
      t._on_queue_pattern();
      t._render_staged();
    } else {
      t._on_generate_pattern();
    }
    const fs::path clip = out / r.file;
    ASSERT_TRUE(tk().run_until([&] { return fs::exists(clip); }, 60s)) << clip;
    const std::string path = clip.string();
    const platform::ProcessResult format = testing::run(
        {"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "default=nw=1:nk=1", path});
    EXPECT_EQ(format.out.substr(0, format.out.find('\n')), r.format);
    EXPECT_EQ(testing::probe_stream(path, "codec_name"), r.codec_name);
    EXPECT_EQ(testing::probe_stream(path, "width"), r.w);
    EXPECT_EQ(testing::probe_stream(path, "height"), r.h);
    if (std::string(r.codec) != "png") EXPECT_EQ(testing::probe_stream(path, "r_frame_rate"), r.rate);
    EXPECT_EQ(testing::probe_stream(path, "nb_read_frames"), r.frames);
  }
  EXPECT_TRUE(boxes_.empty());
  // This ffmpeg has no DXV encoder: the row reports the failure and no clip appears.
  select_pattern("smpte_bars");
  v("v_pat_codec").set("dxv");
  v("v_pat_out_name").set("r8");
  t._on_generate_pattern();
  const std::string row = t._queue_rows.rbegin()->second;
  ASSERT_TRUE(tk().run_until(
      [&] {
        const std::string status = tk().call_list({t.tree_queue, "item", row, "-values"}).at(1);
        return status != "Queued\u2026" && !status.starts_with("Rendering");
      },
      60s));
  EXPECT_FALSE(fs::exists(out / "r8.mov"));
}

// ---------------------------------------------------------------------------------------
// File and folder choosers, through Tk's own dialogs
// ---------------------------------------------------------------------------------------

TEST_F(PatternJobs, ChoosersSetTheirVariable) {
  CountingTab& t = open();
  t._choose_file = nullptr;
  t._choose_folder = nullptr;
  // Names that stay literal words on their way through Tcl.
  const fs::path picks = dir_.path() / "pick [a] $b";
  fs::create_directories(picks / "out {x}");
  for (const char* f : {"logo.png", "font.ttf", "Logo.Png", "Font.Ttf", "LOGO.PNG", "notes.txt"})
    std::ofstream(picks / f) << "x";
  struct Row {
    std::function<void()> browse;
    const char* var;
    fs::path answer;
    const char* dialog;
    const char* filter;  // nullptr: a folder dialog
    bool redraws;
  };
  const Row rows[] = {
      {[&] { t._browse_logo(); }, "v_logo_path", picks / "logo.png", "__tk_filedialog",
       "*.[pP][nN][gG] *.[sS][vV][gG] *.[jJ][pP][gG] *.[jJ][pP][eE][gG]", true},
      {[&] { t._browse_text_font(); }, "v_text_font_path", picks / "font.ttf", "__tk_filedialog",
       "*.[tT][tT][fF] *.[oO][tT][fF] *.[tT][tT][cC]", true},
      {[&] { t._browse_tc_font(); }, "v_tc_font_path", picks / "font.ttf", "__tk_filedialog",
       "*.[tT][tT][fF] *.[oO][tT][fF] *.[tT][tT][cC]", true},
      {[&] { t._browse_pattern_dir(); }, "v_pat_out_dir", picks / "out {x}", "__tk_choosedir", nullptr, false},
  };
  v("v_logo_mode").set(LOGO_MODE_NONE);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.var);
    for (bool cancel : {true, false}) {
      // A redraw still due from a change of layout (a row showing the font just chosen) comes first.
      ASSERT_TRUE(tk().run_until([&] { return t._preview_configure_job == tk::TimerId{}; }, 5s));
      const std::string before = v(r.var).get();
      const int previews = t.previews;
      auto ask = std::make_shared<DialogAsk>();
      ask->dialog = r.dialog;
      ask->has_filter = r.filter != nullptr;
      ask->cancel = cancel;
      ask->path = r.answer.string();
      answer_dialog(ask, 20);
      r.browse();
      ask->done = true;
      ASSERT_TRUE(tk().run_until([&] { return ask->pending == 0; }, 5s));
      const std::string& filter = ask->filter;
      if (r.filter) {
        // The dialog keeps the patterns as a Tcl list (braced where a word holds a bracket).
        EXPECT_EQ(tk::split_list(filter), tk::split_list(r.filter));
        // The files the dialog lists under that filter, globbed as it globs them: every case of
        // the extension, and nothing else.
        std::vector<tk::Obj> glob{"glob", "-tails", "-directory", picks.string(), "-type", "f", "-nocomplain", "--"};
        for (const std::string& pattern : tk::split_list(filter))
          glob.emplace_back(pattern);
        std::vector<std::string> listed = tk().call_list(glob);
        std::sort(listed.begin(), listed.end());
        const bool images = std::string_view(r.var) == "v_logo_path";
        const std::vector<std::string> want =
            images ? std::vector<std::string>{"LOGO.PNG", "Logo.Png", "logo.png"}
                   : std::vector<std::string>{"Font.Ttf", "font.ttf"};
        EXPECT_EQ(listed, want);
      }
      if (cancel) {
        EXPECT_EQ(v(r.var).get(), before);
        EXPECT_EQ(t.previews, previews);
      } else {
        EXPECT_EQ(v(r.var).get(), r.answer.string());
        EXPECT_EQ(t.previews > previews, r.redraws);
      }
    }
  }
  EXPECT_EQ(v("v_logo_mode").get(), LOGO_MODE_NONE);
}

// ---------------------------------------------------------------------------------------
// Automatic durations
// ---------------------------------------------------------------------------------------

TEST(DurationText, RoundsHalfToEvenWithOneSecondAtLeast) {
  const std::pair<double, const char*> cases[] = {
      {2.5, "00:00:02"},  {3.5, "00:00:04"},     {0.4, "00:00:01"},    {0.0, "00:00:01"},      {-7, "00:00:01"},
      {9.0, "00:00:09"},  {4320.0, "01:12:00"},  {59.5, "00:01:00"},   {360000.0, "100:00:00"}, {6.3, "00:00:06"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(duration_field_text(seconds), std::optional<std::string>(text)) << seconds;
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300})
    EXPECT_FALSE(duration_field_text(bad).has_value()) << bad;
}

TEST_F(PatternJobs, LoopDurationFollowsTheMovingPattern) {
  CountingTab& t = open();
  struct Row {
    const char* pattern;
    const char* w;
    const char* h;
    const char* speed;
    const char* count;
    const char* expected;  // nullptr: Duration keeps its value
  };
  const Row rows[] = {
      {"move_hline", "1920", "1080", "120", "5", "00:00:09"},
      {"move_vline", "1920", "1080", "120", "5", "00:00:16"},
      {"move_hlines_multi", "1920", "1080", "120", "5", "00:00:02"},
      {"move_vlines_multi", "1920", "1080", "120", "5", "00:00:03"},
      {"move_grid", "1920", "1080", "120", "5", "00:00:03"},
      {"move_diag_bars", "1920", "1080", "120", "5", "00:00:06"},
      {"move_hlines_multi", "1920", "64", "0.5", "40", "00:00:04"},
      {"move_diag_bars", "64", "64", "8", "5", "00:00:07"},
      {"move_hline", "1920.5", "720", "120", "5", "00:00:09"},
      {"move_hline", "1920", "300", "120", "5", "00:00:02"},
      {"move_hline", "1920", "420", "120", "5", "00:00:04"},
      {"move_hline", "1920", "48", "120", "5", "00:00:01"},
      {"move_vline", "518400", "1080", "120", "5", "01:12:00"},
      {"move_hline", "1920", "1080", "", "5", "00:00:09"},
      {"move_vlines_multi", "1920", "1080", "120", "", "00:00:03"},
      {"move_vlines_multi", "1920", "1080", "120", "0", "00:00:16"},
      {"move_hline", "1920", "1080", "0", "5", nullptr},
      {"move_hline", "1920", "1080", "-3", "5", nullptr},
      {"move_hline", "1920", "1080", "1e-300", "5", nullptr},
      {"move_hline", "1920", "1080", "nan", "5", nullptr},
      {"move_hline", "1920", "1080", "inf", "5", nullptr},
      {"moving_testsrc", "1920", "1080", "120", "5", nullptr},
      {"smpte_bars", "1920", "1080", "120", "5", nullptr},
  };
  select_pattern("move_hline");
  const std::string loop = check_of("v_move_loop");
  ASSERT_FALSE(loop.empty());
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + " " + r.w + "x" + r.h + " speed " + r.speed + " count " + r.count);
    // The box is ticked from the page; with no cycle it stays on and Duration is kept.
    ASSERT_NO_FATAL_FAILURE(expect_duration_from_box(
        "v_move_loop", [&] { toggle(loop); },
        [&] {
          select_pattern(r.pattern);
          v("v_pat_w").set(r.w);
          v("v_pat_h").set(r.h);
          v("v_move_speed").set(r.speed);
          v("v_move_count").set(r.count);
        },
        r.expected));
  }
  // While ticked, a new speed or size recomputes; unticking keeps the last value.
  select_pattern("move_hline");
  v("v_pat_w").set("1920");
  v("v_pat_h").set("1080");
  v("v_move_count").set("5");
  v("v_move_speed").set("120");
  EXPECT_EQ(v("v_pat_dur").get(), "00:00:09");
  v("v_pat_h").set("2400");
  EXPECT_EQ(v("v_pat_dur").get(), "00:00:20");
  click(loop);
  v("v_move_speed").set("60");
  EXPECT_EQ(v("v_pat_dur").get(), "00:00:20");
  (void)t;
}

TEST_F(PatternJobs, TimerDurationFollowsTheTimer) {
  CountingTab& t = open();
  select_pattern("text_timecode");
  const std::string box = check_of("v_tc_auto_duration");
  ASSERT_FALSE(box.empty());
  struct Row {
    const char* mode;
    const char* unit;
    const char* start;
    const char* stop;
    const char* up_stop;
    const char* expected;  // nullptr: Duration keeps its value
  };
  const Row rows[] = {
      {"count_down", "seconds", "10", "0", "10", "00:00:10"},
      {"count_down", "seconds", "0", "10", "10", "00:00:01"},
      {"count_down", "minutes", "2", "0.5", "10", "00:01:30"},
      {"count_down", "seconds", "", "", "10", "00:00:01"},
      {"count_down", "seconds", "abc", "0", "10", nullptr},
      {"count_up", "minutes", "10", "0", "1.5", "00:01:30"},
      {"count_up", "hours", "10", "0", "2", "02:00:00"},
      {"count_up", "seconds", "10", "0", "-5", "00:00:01"},
      {"count_up", "seconds", "10", "0", "", "00:00:01"},
      {"count_up", "seconds", "10", "0", "2.5", "00:00:02"},
      {"count_up", "seconds", "10", "0", "abc", nullptr},
      {"count_up", "seconds", "abc", "0", "7", "00:00:07"},
      {"count_up", "fortnights", "10", "0", "7", "00:00:07"},
      {"realtime_tc", "seconds", "10", "0", "10", nullptr},
      {"static", "seconds", "10", "0", "10", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.mode) + " " + r.unit + " " + r.start + " " + r.stop + " " + r.up_stop);
    ASSERT_NO_FATAL_FAILURE(expect_duration_from_box(
        "v_tc_auto_duration", [&] { tk().call({box, "invoke"}); },
        [&] {
          v("v_tc_mode").set(r.mode);
          v("v_tc_time_unit").set(r.unit);
          v("v_tc_countdown_start").set(r.start);
          v("v_tc_countdown_stop").set(r.stop);
          v("v_tc_countup_stop").set(r.up_stop);
        },
        r.expected));
  }
  // Ticked, the Timer's own fields drive Duration as they are typed.
  v("v_tc_mode").set("count_down");
  v("v_tc_time_unit").set("seconds");
  v("v_tc_countdown_stop").set("0");
  v("v_tc_countdown_start").set("75");
  EXPECT_EQ(v("v_pat_dur").get(), "00:01:15");
  v("v_tc_time_unit").set("minutes");
  EXPECT_EQ(v("v_pat_dur").get(), "01:15:00");

  // Another pattern keeps the Duration typed for it; a moving one with Loop ticked takes its
  // cycle, and the Timer takes its length back when it is picked again.
  v("v_tc_time_unit").set("seconds");
  select_pattern("smpte_bars");
  v("v_pat_dur").set("00:00:42");
  v("v_tc_countdown_start").set("30");
  select_pattern("crosshatch");
  EXPECT_EQ(v("v_pat_dur").get(), "00:00:42");
  select_pattern("move_hline");
  v("v_pat_w").set("1920");
  v("v_pat_h").set("1080");
  v("v_move_speed").set("120");
  const std::string loop = check_of("v_move_loop");
  click(loop);
  EXPECT_EQ(v("v_pat_dur").get(), "00:00:09");
  select_pattern("text_timecode");
  EXPECT_EQ(v("v_pat_dur").get(), "00:00:30");
  // Unticking keeps it.
  click(box);
  ASSERT_FALSE(v("v_tc_auto_duration").get_bool_or(true));
  v("v_tc_countdown_start").set("5");
  EXPECT_EQ(v("v_pat_dur").get(), "00:00:30");
  (void)t;
}

// ---------------------------------------------------------------------------------------
// Accurate preview
// ---------------------------------------------------------------------------------------

// A job of a fresh page, small enough to render in a moment.
RenderJob small_job(QORGeneratorTab& t, std::string_view pattern, std::string_view codec) {
  t.var("v_pat_w").set("64");
  t.var("v_pat_h").set("36");
  t.var("v_pat_codec").set(codec);
  t.var("v_logo_mode").set(LOGO_MODE_NONE);
  t.var("v_text_show").set("0");
  RenderJob job = t._pattern_job_params();
  job.pattern = std::string(pattern);
  job.pattern_opts = t._pattern_opts(std::string(pattern));
  return job;
}

TEST_F(PatternJobs, AccurateRenderFailuresLeaveNoTemporaryFiles) {
  CountingTab& t = open();
  const RenderJob job = small_job(t, "smpte_bars", "libx264");
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  const std::string long_err(700, 'x');
  struct Case {
    const char* name;
    std::string script;  // empty: the encoder path is `ffmpeg` below
    std::string expected;
    bool whole;  // the message is exactly `expected`, else it starts with it
  };
  const std::string render_ok =
      "case \"$*\" in *-vframes*) ;; *) printf clip > \"$(eval echo \\${$#})\"; exit 0;; esac\n";
  const Case cases[] = {
      {"silent", "exit 1", "ffmpeg failed", true},
      {"long", "printf '%s' 'AB" + long_err + "' >&2; exit 1", std::string(600, 'x'), true},
      {"short", "echo 'Unknown encoder' >&2; exit 1", "Unknown encoder\n", true},
      // Ends read by the rule of every encoder route: exit 0 is not enough.
      {"full", "echo 'Error writing trailer of x.mp4: No space left on device' >&2; exit 0",
       "the temporary render was not written: the disk is full (No space left on device)", true},
      {"empty", ": > \"$(eval echo \\${$#})\"; exit 0", "the temporary render was not written whole: it is empty", true},
      {"extract", render_ok + "exit 1", "frame extraction failed", true},
      {"corrupt", render_ok + "echo garbage > \"$(eval echo \\${$#})\"; exit 0", "cannot read the extracted frame", false},
      {"missing", render_ok + "exit 0", "the temporary render was not written whole: it cannot be read back", false},
      {"hang", "echo $$ > '" + (dir_.path() / "hang.pid").string() + "'; exec sleep 60", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QORGeneratorTab::AccurateRender how;
    how.ffmpeg_path = write_script(bin / c.name, c.script);
    how.temp_root = temp_root();
    // Only the hung encoder needs a short time-out; the others finish as fast as the machine lets
    // a shell script run, which under load can be well over a short one.
    const bool hangs = std::string_view(c.name) == "hang";
    how.render_timeout = hangs ? 300ms : 30s;
    how.extract_timeout = hangs ? 300ms : 30s;
    how.cancel = std::make_shared<platform::CancelToken>();
    const QORGeneratorTab::AccurateOutcome out = QORGeneratorTab::_accurate_preview_worker(how, job);
    EXPECT_FALSE(out.frame.has_value());
    if (c.whole)
      EXPECT_EQ(out.error, c.expected);
    else
      EXPECT_TRUE(out.error.starts_with(c.expected)) << out.error;
    EXPECT_TRUE(entries(temp_root()).empty());
  }
  // The hung encoder was ended after its time-out and reaped.
  std::ifstream pid_file(dir_.path() / "hang.pid");
  int pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  // Failures before or around the encoder.
  QORGeneratorTab::AccurateRender how;
  how.ffmpeg_path = "ffmpeg";
  how.temp_root = temp_root();
  how.cancel = std::make_shared<platform::CancelToken>();
  QORGeneratorTab::AccurateRender no_encoder = how;
  no_encoder.ffmpeg_path = (dir_.path() / "no-such-ffmpeg").string();
  EXPECT_FALSE(QORGeneratorTab::_accurate_preview_worker(no_encoder, job).error.empty());
  QORGeneratorTab::AccurateRender no_folder = how;
  no_folder.temp_root = dir_.path() / "missing";
  EXPECT_TRUE(QORGeneratorTab::_accurate_preview_worker(no_folder, job).error.starts_with(
      "cannot make a temporary folder"));
  EXPECT_FALSE(fs::exists(no_folder.temp_root));
  RenderJob unknown = job;
  unknown.pattern = "no_such_pattern";
  EXPECT_FALSE(QORGeneratorTab::_accurate_preview_worker(how, unknown).error.empty());
  RenderJob bare;
  bare.kind = "pattern";
  EXPECT_EQ(QORGeneratorTab::_accurate_preview_worker(how, bare).error, "the job has no 'logo_mode'");
  // Without write access to the folder (an ordinary user: root writes anyway).
  if (::geteuid() != 0) {
    fs::permissions(temp_root(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(QORGeneratorTab::_accurate_preview_worker(how, job).error.empty());
    fs::permissions(temp_root(), fs::perms::owner_all);
  }
  EXPECT_TRUE(entries(temp_root()).empty());

  // The real encoder: the frame of the job's codec, opaque, at the job's size; the output path
  // of the job is never written.
  for (const char* codec : {"libx264", "png", "prores_ks", "foo"}) {
    SCOPED_TRACE(codec);
    RenderJob red = small_job(t, "solid_red", "libx264");
    red.codec = std::string(codec);
    // A codec the table does not list renders into a ".mov" file with the builder's own choice.
    const QORGeneratorTab::AccurateOutcome out = QORGeneratorTab::_accurate_preview_worker(how, red);
    {
      ASSERT_TRUE(out.frame.has_value()) << out.error;
      EXPECT_EQ(out.frame->width, 64);
      EXPECT_EQ(out.frame->height, 36);
      const std::uint8_t* p = out.frame->pixel(10, 10);
      EXPECT_GE(p[0], 240);
      EXPECT_LE(p[1], 15);
      EXPECT_LE(p[2], 15);
      EXPECT_EQ(p[3], 255);
    }
    EXPECT_FALSE(fs::exists(*red.out_path));
    EXPECT_TRUE(entries(temp_root()).empty());
  }
}

TEST_F(PatternJobs, AccuratePreviewRendersFreezesAndGoesBack) {
  CountingTab& t = open();
  ASSERT_TRUE(t._pil_ok);
  select_pattern("text_timecode");
  v("v_pat_w").set("160");
  v("v_pat_h").set("90");
  v("v_tc_bg_color").set("#ffffff");
  v("v_tc_bg_alpha").set("50");
  v("v_tc_mode").set("static");
  v("v_tc_text").set("");
  v("v_pat_codec").set("prores_ks");
  v("v_logo_mode").set(LOGO_MODE_NONE);
  v("v_text_show").set("0");
  click(t._accurate_preview_btn);
  EXPECT_TRUE(t._accurate_preview_running);
  EXPECT_EQ(t.accurate_preview_button_->state(), "disabled");
  EXPECT_EQ(v("v_preview_status").get(),
            "Rendering accurate preview via ProRes 4444 (.mov, alpha-capable) (the export codec selected below)\u2026");
  // A second press while it renders does nothing.
  t._on_accurate_preview();
  ASSERT_TRUE(tk().run_until([&] { return !t._accurate_preview_running; }, 60s));
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().text;
  EXPECT_TRUE(t._accurate_preview_active);
  EXPECT_EQ(t.accurate_preview_button_->text(), "\u21a9 Back to live preview");
  EXPECT_EQ(t.accurate_preview_button_->state(), "normal");
  EXPECT_TRUE(v("v_preview_status").get().starts_with("\u26a1 Accurate preview \u2014 real ffmpeg render"));
  // Fitted into the canvas with the frame's proportions, centred.
  const double cw = std::stod(tk().call({"winfo", "width", t.preview_canvas}));
  const double ch = std::stod(tk().call({"winfo", "height", t.preview_canvas}));
  ASSERT_TRUE(t._preview_box.has_value());
  const auto [bx, by, bw, bh] = *t._preview_box;
  if (160.0 / 90.0 >= cw / ch) {
    EXPECT_EQ(bw, cw);
    EXPECT_EQ(bh, std::max(1.0, std::floor(cw / (160.0 / 90.0))));
  } else {
    EXPECT_EQ(bh, ch);
    EXPECT_EQ(bw, std::max(1.0, std::floor(ch * (160.0 / 90.0))));
  }
  EXPECT_EQ(bx, std::floor((cw - bw) / 2));
  EXPECT_EQ(by, std::floor((ch - bh) / 2));
  EXPECT_EQ(tk().call_list({t.preview_canvas, "find", "all"}).size(), 1u);
  // The half-transparent white background comes back blended onto black.
  const tk::RgbaImage shown = tk::read_photo(tk(), t._accurate_preview_photo->name());
  const std::uint8_t* corner = shown.pixels.data() + (5 * shown.width + 5) * 4;
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(corner[c], 120);
    EXPECT_LE(corner[c], 136);
  }
  EXPECT_TRUE(entries(temp_root()).empty());
  // Codec changes reach only the note while frozen; the button goes back to the live preview.
  v("v_pat_codec").set("hap");
  EXPECT_TRUE(v("v_preview_status").get().starts_with("\u26a1 Accurate preview"));
  const int previews = t.previews;
  click(t._accurate_preview_btn);
  EXPECT_FALSE(t._accurate_preview_active);
  EXPECT_EQ(t.accurate_preview_button_->text(), "\u26a1 Accurate preview (render 1 frame)");
  EXPECT_EQ(v("v_preview_status").get(), "");
  EXPECT_GT(t.previews, previews);
}

TEST_F(PatternJobs, AccuratePreviewFailureLeavesThePageUsable) {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  CountingTab& t = open(write_script(bin / "ffmpeg", "echo 'no such encoder here' >&2; exit 1"));
  v("v_pat_codec").set("dxv");
  t._on_accurate_preview();
  EXPECT_EQ(v("v_preview_status").get(), "Rendering accurate preview via DXV 3 (.mov) (the export codec selected below)\u2026");
  ASSERT_TRUE(tk().run_until([&] { return !t._accurate_preview_running; }, 30s));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].icon, "error");
  EXPECT_EQ(boxes_[0].title, "QOR Generator \u2014 accurate preview");
  EXPECT_EQ(boxes_[0].text, "Could not render an accurate preview:\nno such encoder here\n");
  EXPECT_FALSE(t._accurate_preview_active);
  EXPECT_EQ(t.accurate_preview_button_->state(), "normal");
  EXPECT_EQ(t.accurate_preview_button_->text(), "\u26a1 Accurate preview (render 1 frame)");
  EXPECT_EQ(v("v_preview_status").get(), "");
  EXPECT_TRUE(entries(temp_root()).empty());
  // An export name that Generate Now refuses does not stop the preview, which writes no export:
  // it runs to the encoder and ends with the encoder's own error.
  for (const char* name : {"../elsewhere", "sub/clip", "..", "."}) {
    SCOPED_TRACE(name);
    boxes_.clear();
    v("v_pat_out_name").set(name);
    EXPECT_THROW(t._pattern_job_params(), std::invalid_argument);
    t._on_accurate_preview();
    EXPECT_TRUE(t._accurate_preview_running);
    ASSERT_TRUE(tk().run_until([&] { return !t._accurate_preview_running; }, 30s));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Could not render an accurate preview:\nno such encoder here\n");
    EXPECT_EQ(t.accurate_preview_button_->state(), "normal");
    EXPECT_EQ(v("v_pat_out_name").get(), name);
    EXPECT_TRUE(entries(temp_root()).empty());
  }
  // A size the export codec cannot make is refused in one plain line, before any encoder runs.
  v("v_pat_out_name").set("clip");
  v("v_pat_codec").set("libx264");
  v("v_pat_w").set("853");
  boxes_.clear();
  t._on_accurate_preview();
  EXPECT_FALSE(t._accurate_preview_running);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text,
            "Could not render an accurate preview:\nH.264 can only encode frames whose width and height are even "
            "(this one is 853x1080) \u2014 change the size, or use ProRes 4444 or PNG, which take this size.");
  EXPECT_EQ(t.accurate_preview_button_->state(), "normal");
  EXPECT_TRUE(entries(temp_root()).empty());
}

// With an ffmpeg whose own list has no DXV encoder, DXV 3 stays in the codec row and is refused in
// one plain line when it is chosen: by the accurate preview before any render (nothing is made in
// its temporary folder), and by Generate Now and Add to Queue before a job is made; a size of 0 or
// less is refused alike. The list is asked for once, however often the page asks. With an ffmpeg
// that lists it, a DXV job is made.
class CountedListing {
 public:
  CountedListing(const fs::path& dir, const std::set<std::string>& encoders)
      : count_(dir / "asked"), path_(dir / "ffmpeg-counted") {
    const std::string listing = qor::test::ffmpeg_listing(dir, encoders);
    write_script(path_, "[ \"$2\" = -encoders ] && echo x >> '" + count_.string() + "'\nexec '" + listing + "' \"$@\"");
  }
  std::string path() const { return path_.string(); }
  long long asked() const {
    std::ifstream in(count_);
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  }

 private:
  fs::path count_, path_;
};

TEST_F(PatternJobs, ACodecTheFfmpegHasNoEncoderForIsRefusedInOneLine) {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  const CountedListing ffmpeg(bin, {"hap", "libx264", "png", "prores_ks"});
  CountingTab& t = open(ffmpeg.path());
  v("v_pat_out_dir").set((dir_.path() / "out").string());
  const std::string refusal = "DXV 3 cannot be made with this ffmpeg: it has no 'dxv' encoder \u2014 choose another codec.";
  v("v_pat_codec").set("dxv");
  t._on_accurate_preview();
  ASSERT_TRUE(tk().run_until([&] { return !t._accurate_preview_running; }, 30s));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Could not render an accurate preview:\n" + refusal);
  EXPECT_EQ(t.accurate_preview_button_->state(), "normal");
  EXPECT_TRUE(entries(temp_root()).empty());
  for (bool now : {true, false}) {
    boxes_.clear();
    now ? t._on_generate_pattern() : t._on_queue_pattern();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, "QOR Generator");
    EXPECT_EQ(boxes_[0].text, refusal);
  }
  EXPECT_TRUE(t._queue_rows.empty());
  EXPECT_TRUE(t._staged_jobs.empty());
  // A side of 0 or less, in the preview as in a job.
  v("v_pat_codec").set("prores_ks");
  v("v_pat_w").set("0");
  boxes_.clear();
  t._on_accurate_preview();
  t._on_queue_pattern();
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].text,
            "Could not render an accurate preview:\nWidth and height must be greater than zero (this one is 0x1080).");
  EXPECT_EQ(boxes_[1].text, "Width and height must be greater than zero (this one is 0x1080).");
  EXPECT_TRUE(t._staged_jobs.empty());
  // A codec the list has is staged; the list was asked for once.
  v("v_pat_w").set("1920");
  t._on_queue_pattern();
  EXPECT_EQ(t._staged_jobs.size(), 1u);
  EXPECT_EQ(ffmpeg.asked(), 1);
}

TEST_F(PatternJobs, ADxvJobIsMadeWhenTheFfmpegHasItsEncoder) {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  CountingTab& t = open(qor::test::ffmpeg_listing(bin, {"dxv", "hap", "libx264"}));
  v("v_pat_out_dir").set((dir_.path() / "out").string());
  v("v_pat_codec").set("dxv");
  t._on_queue_pattern();
  EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
  ASSERT_EQ(t._staged_jobs.size(), 1u);
  EXPECT_EQ(t._staged_jobs[0]->codec, "dxv");
}

TEST_F(PatternJobs, AccuratePreviewOfAClosedWindowIsDropped) {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  const fs::path pid_path = dir_.path() / "render.pid";
  const fs::path go = dir_.path() / "go";
  // The stand-in renders only once told to, so the window can go first.
  const std::string ffmpeg = write_script(
      bin / "ffmpeg", "echo $$ > '" + pid_path.string() + "'\nwhile [ ! -e '" + go.string() +
                          "' ]; do sleep 0.02; done\necho late >&2\nexit 1");
  // The Tk window goes while the panel stays: the outcome reaches the UI thread and is dropped.
  CountingTab& t = open(ffmpeg);
  t._on_accurate_preview();
  ASSERT_TRUE(tk().run_until([&] { return fs::exists(pid_path); }, 30s));
  tk().call({"destroy", ".qg"});
  std::ofstream(go).put('\n');
  ASSERT_TRUE(tk().run_until([&] { return t._accurate_handbacks == 1; }, 30s));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(entries(temp_root()).empty());
  tab_.reset();
  fs::remove(go);
  fs::remove(pid_path);

  // The panel goes while its render runs: the encoder is stopped, the folder goes, and the late
  // outcome finds no panel.
  CountingTab& u = open(ffmpeg);
  u._on_accurate_preview();
  ASSERT_TRUE(tk().run_until([&] { return fs::exists(pid_path) && fs::file_size(pid_path) > 0; }, 30s));
  int pid = 0;
  ASSERT_TRUE(std::ifstream(pid_path) >> pid);
  tab_.reset();
  ASSERT_TRUE(tk().run_until([&] { return entries(temp_root()).empty() && ::kill(pid, 0) == -1; }, 30s));
  bool later = false;
  tk().after(50, [&] { later = true; });
  EXPECT_TRUE(tk().run_until([&] { return later; }, 5s));
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace qorgenerator
