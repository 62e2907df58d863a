// The Queue & Presets page in a real window at the tool's start-up size: its layout and texts,
// presets saved to and loaded from the presets file (read back with Python's json), the last
// settings across a restart of the panel, and preset export and import, hostile files included.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/tests/ltc_decode.h"
#include "qorgenerator/tests/media_helpers.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "qorgenerator/tests/x_input.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class QueuePage : public testing::PanelTest<> {
 protected:
  QueuePage() : PanelTest("qorgen-queuepage") {}

  QORGeneratorTab& start() {
    ensure_config_dir();
    QORGeneratorTab& t = open();
    t._ask_save_json = [this](const std::string& initial) {
      proposed_.push_back(initial);
      return save_answer_;
    };
    t._ask_open_json = [this] { return open_answer_; };
    t._ask_yes_no = [this](const std::string&, const std::string& text) {
      questions_.push_back(text);
      return yes_;
    };
    return t;
  }
  fs::path presets_file() const { return dir_.path() / "QOR Convert" / "qorgenerator_presets.json"; }
  fs::path state_file() const { return dir_.path() / "QOR Convert" / "qorgenerator_state.json"; }

  // Runs a Python snippet with `d` bound to the JSON read from `file` (or `file` itself when
  // the snippet writes it) and gives its standard output.
  std::string py(const fs::path& file, const std::string& code) {
    platform::ProcessSpec spec;
    spec.argv = {"python3", "-c",
                 "import json,sys,os\np=sys.argv[1]\nd=json.load(open(p,encoding='utf-8')) if "
                 "os.path.exists(p) else None\n" +
                     code,
                 file.string()};
    spec.timeout = 30s;
    const platform::ProcessResult r = platform::run_process(spec);
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
    return r.out;
  }
  // Writes a file with Python: `code` builds the value `v` that is dumped.
  void py_write(const fs::path& file, const std::string& code) {
    py(file, code + "\nopen(p,'w',encoding='utf-8').write(json.dumps(v, indent=2))");
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> offered() { return tk().call_list({tab_->cb_presets, "cget", "-values"}); }
  std::string last_box() { return boxes_.empty() ? std::string() : boxes_.back().text; }

  std::string save_answer_, open_answer_;
  bool yes_ = true;
  std::vector<std::string> proposed_, questions_;
};

TEST_F(QueuePage, LayoutAndTexts) {
  QORGeneratorTab& t = start();
  tk().call({t.nb, "select", t.tab_queue});
  tk().update();
  // The four rows of the page, top to bottom, in a frame that scrolls; only the list grows.
  const std::string rows = tk().call({"winfo", "parent", t.tree_queue});
  EXPECT_EQ(tk().call({"winfo", "class", tk().call({"winfo", "parent", rows})}), "Canvas");
  EXPECT_EQ(tk().call({"winfo", "parent", tk().call({"winfo", "parent", tk().call({"winfo", "parent", rows})})}),
            t.tab_queue);
  const std::vector<std::string> slaves = tk().call_list({"pack", "slaves", rows});
  ASSERT_EQ(slaves.size(), 4u);
  EXPECT_EQ(slaves[1], t.tree_queue);
  EXPECT_EQ(tk().call({"dict", "get", tk().call_obj({"pack", "info", t.tree_queue}), "-expand"}), "1");
  const std::string head = slaves[0];
  std::vector<std::string> in_head = tk().call_list({"pack", "slaves", head});
  ASSERT_EQ(in_head.size(), 3u);
  EXPECT_EQ(tk().call({in_head[0], "cget", "-text"}), "RENDER QUEUE");
  const auto x_of = [&](const std::string& w) { return std::stoi(tk().call({"winfo", "x", w})); };
  const auto w_of = [&](const std::string& w) { return std::stoi(tk().call({"winfo", "width", w})); };
  EXPECT_EQ(x_of(in_head[0]), 0);
  EXPECT_EQ(x_of(in_head[1]) + w_of(in_head[1]), w_of(head));  // Render at the right edge
  EXPECT_EQ(x_of(in_head[2]) + w_of(in_head[2]) + 8, x_of(in_head[1]));
  EXPECT_EQ(tk().call({t.tree_queue, "heading", "label", "-text"}), "Job \u25be");
  EXPECT_EQ(tk().call({t.tree_queue, "heading", "status", "-text"}), "Status \u25be");
  // The columns ask for 360 + 200 px; the list then stretches them over the page's width.
  const int asked = std::stoi(tk().call({"winfo", "reqwidth", t.tree_queue}));
  EXPECT_GE(asked, 560);
  EXPECT_LE(asked, 566);
  EXPECT_EQ(tk().call({t.tree_queue, "cget", "-height"}), "10");
  EXPECT_EQ(tk().call({t._queue_menu, "cget", "-tearoff"}), "0");
  EXPECT_EQ(tk().call({t._queue_menu, "entrycget", 0, "-label"}), "Cancel job");
  EXPECT_EQ(tk().call({t._queue_menu, "entrycget", 1, "-label"}), "Open output folder");
  EXPECT_EQ(tk().call({slaves[2], "cget", "-text"}),
            "Tip: click a column heading to sort by it. Right-click a job for more options (cancel a running "
            "render, open its output folder).");
  // The tip stands on the page's own ground: on the screen, the colour around its letters is the
  // colour of the page beside it.
  tk().call({"raise", "."});
  tk().update();
  const auto shot_of = [&](const std::string& w) {
    return qor::test::PrivateDisplay::get(96, "1920x1080x24")
        .shot(tk().call({"winfo", "id", w}), std::stoi(tk().call({"winfo", "width", w})),
              std::stoi(tk().call({"winfo", "height", w})));
  };
  const auto shot_tip = shot_of(slaves[2]);
  const auto shot_rows = shot_of(rows);
  ASSERT_GT(shot_tip.width, 0);
  ASSERT_GT(shot_rows.width, 0);
  const auto hex_at = [](const auto& s, int x, int y) {
    const auto p = s.at(x, y);
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", p.r, p.g, p.b);
    return std::string(hex);
  };
  const std::string ground = hex_at(shot_rows, 2, std::stoi(tk().call({"winfo", "y", slaves[2]})) + 1);
  EXPECT_EQ(ground, BG);
  std::map<std::string, int> counts;
  for (int y = 0; y < shot_tip.height; ++y)
    for (int x = 0; x < shot_tip.width; ++x)
      ++counts[hex_at(shot_tip, x, y)];
  const auto most = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(most->first, ground);

  // Every text of the page in widget order, buttons included (they draw their text).
  std::vector<std::string> texts;
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    const std::string cls = tk().call({"winfo", "class", w});
    if (cls == "TLabel" || cls == "TCheckbutton") texts.push_back(tk().call({w, "cget", "-text"}));
    for (const std::string& c : tk().call_list({"winfo", "children", w}))
      walk(c);
  };
  walk(slaves[3]);
  const std::vector<std::string> want = {"Include", "Test Patterns", "A/V Sync", "LTC Generator", "Search"};
  std::size_t at = 0;
  for (const std::string& s : texts)
    if (at < want.size() && s == want[at]) ++at;
  EXPECT_EQ(at, want.size()) << ::testing::PrintToString(texts);
  for (const char* name : {"v_preset_inc_patterns", "v_preset_inc_avsync", "v_preset_inc_ltc"})
    EXPECT_TRUE(v(name).get_bool()) << name;
  EXPECT_EQ(v("v_preset_name").get(), "");
  EXPECT_EQ(v("v_preset_pick").get(), "");
  EXPECT_EQ(tk().call({t.cb_presets, "cget", "-state"}), "readonly");
  EXPECT_TRUE(offered().empty());
  EXPECT_TRUE(t._staged_jobs.empty());
}

TEST_F(QueuePage, SaveChecksNameAndTicks) {
  QORGeneratorTab& t = start();
  v("v_preset_name").set("   ");
  t._save_preset();
  EXPECT_EQ(last_box(), "Enter a preset name first.");
  v("v_preset_name").set("x");
  for (const char* name : {"v_preset_inc_patterns", "v_preset_inc_avsync", "v_preset_inc_ltc"})
    v(name).set_bool(false);
  t._save_preset();
  EXPECT_EQ(last_box(), "Tick at least one tab (Test Patterns, A/V Sync, LTC Generator) to save.");
  EXPECT_EQ(boxes_.back().title, "QOR Generator");
  EXPECT_FALSE(fs::exists(presets_file()));
}

TEST_F(QueuePage, SaveListLoadAndDelete) {
  QORGeneratorTab& t = start();
  v("v_ltc_out_name").set("studio_ltc");
  v("v_pat_out_name").set("studio_bars");
  v("v_preset_name").set("  Studio A  ");
  t._save_preset();
  EXPECT_EQ(last_box(), "Preset \"Studio A\" saved (patterns, avsync, ltc).");
  EXPECT_EQ(v("v_preset_name").get(), "  Studio A  ");
  EXPECT_EQ(
      py(presets_file(),
         "e=d['Studio A']; print(list(d), list(e), e['included'], list(e['sections']), "
         "e['sections']['ltc']['ltc_out_name'], e['sections']['patterns']['pat_out_name'], "
         "e['sections']['patterns']['pattern'], type(e['sections']['ltc']['ltc_df']).__name__)"),
      "['Studio A'] ['sections', 'included'] ['patterns', 'avsync', 'ltc'] ['patterns', 'avsync', 'ltc'] "
      "studio_ltc studio_bars smpte_hd_bars bool\n");

  // Only the LTC tick: the preset holds that section alone.
  v("v_preset_inc_patterns").set_bool(false);
  v("v_preset_inc_avsync").set_bool(false);
  for (const char* name : {"beta", "Zulu", "alpha", "Beta"}) {
    v("v_preset_name").set(name);
    t._save_preset();
  }
  EXPECT_EQ(last_box(), "Preset \"Beta\" saved (ltc).");
  EXPECT_EQ(py(presets_file(), "print(list(d), d['beta']['included'], list(d['beta']['sections']))"),
            "['Studio A', 'beta', 'Zulu', 'alpha', 'Beta'] ['ltc'] ['ltc']\n");
  // Capitals first, by code point.
  EXPECT_EQ(offered(), (std::vector<std::string>{"Beta", "Studio A", "Zulu", "alpha", "beta"}));

  // Search: trimmed and lower-cased, anywhere in the name; a pick no longer offered is cleared.
  v("v_preset_pick").set("Zulu");
  v("v_preset_search").set("  BET ");
  EXPECT_EQ(offered(), (std::vector<std::string>{"Beta", "beta"}));
  EXPECT_EQ(v("v_preset_pick").get(), "");
  v("v_preset_search").set("");
  EXPECT_EQ(v("v_preset_pick").get(), "");
  EXPECT_EQ(offered().size(), 5u);

  // Loading an LTC-only preset changes the LTC page only.
  v("v_ltc_out_name").set("changed");
  v("v_pat_out_name").set("changed");
  v("v_preset_pick").set("beta");
  t._load_preset();
  EXPECT_EQ(v("v_ltc_out_name").get(), "studio_ltc");
  EXPECT_EQ(v("v_pat_out_name").get(), "changed");
  v("v_preset_pick").set("Studio A");
  t._load_preset();
  EXPECT_EQ(v("v_pat_out_name").get(), "studio_bars");
  const std::size_t shown = boxes_.size();
  v("v_preset_pick").set("");
  t._load_preset();
  EXPECT_EQ(boxes_.size(), shown);

  // Delete: gone from the file and the list, pick cleared.
  v("v_preset_pick").set("Zulu");
  t._delete_preset();
  EXPECT_EQ(py(presets_file(), "print('Zulu' in d, len(d))"), "False 4\n");
  EXPECT_EQ(v("v_preset_pick").get(), "");
  EXPECT_EQ(offered(), (std::vector<std::string>{"Beta", "Studio A", "alpha", "beta"}));
}

// A delete whose write fails says so and keeps the preset picked and listed.
TEST_F(QueuePage, FailedDeleteSaysSo) {
  QORGeneratorTab& t = start();
  v("v_preset_name").set("keep");
  t._save_preset();
  v("v_preset_pick").set("keep");
  {
    platform::testing::FileOps ops{};
    ops.open = [](const char*, int, int) -> int {
      errno = EACCES;
      return -1;
    };
    ops.write = [](int fd, const void* p, unsigned long n) -> long { return ::write(fd, p, n); };
    ops.fsync = [](int fd) { return ::fsync(fd); };
    ops.close = [](int fd) { return ::close(fd); };
    ops.rename = [](const char* a, const char* b) { return ::rename(a, b); };
    ops.unlink = [](const char* p) { return ::unlink(p); };
    platform::testing::ScopedFileOps failing(ops);
    t._delete_preset();
  }
  EXPECT_EQ(last_box(), "qorgenerator_presets.json could not be saved (permission denied)");
  EXPECT_EQ(v("v_preset_pick").get(), "keep");
  EXPECT_EQ(py(presets_file(), "print(list(d))"), "['keep']\n");
}

// Values of a preset file are checked before they reach a page: hostile ones are left out,
// the rest applied; a legacy flat entry loads as a Test Patterns preset and stays flat.
TEST_F(QueuePage, LoadChecksEveryValue) {
  ensure_config_dir();
  py_write(presets_file(),
           "v={'bad': {'sections': {'patterns': {'pat_out_name': '../../escape', 'hatch_color': "
           "'red[exec]', 'pat_codec': 'rm -rf', 'logo_custom_x': float('nan'), 'tc_pos_y': 7, 'grid_rows': "
           "24, 'label_name': 'fine'}, 'ltc': {'ltc_out_name': '/abs/x', 'ltc_bits': '24', 'ltc_df': "
           "'maybe'}, 'avsync': 5}, 'included': ['patterns', 'avsync', 'ltc']},"
           " 'flat': {'pattern': 'smpte_bars', 'width': '1280'}}");
  QORGeneratorTab& t = start();
  EXPECT_EQ(offered(), (std::vector<std::string>{"bad", "flat"}));
  v("v_preset_pick").set("bad");
  t._load_preset();
  EXPECT_EQ(v("v_pat_out_name").get(), "testpattern");
  EXPECT_EQ(v("v_hatch_color").get(), "#ffffff");
  EXPECT_EQ(v("v_pat_codec").get(), "libx264");
  EXPECT_EQ(v("v_ltc_out_name").get(), "ltc_timecode");
  EXPECT_FALSE(v("v_ltc_df").get_bool());
  EXPECT_EQ(v("v_grid_rows").get(), "24");
  EXPECT_EQ(v("v_label_name").get(), "fine");
  EXPECT_EQ(v("v_ltc_bits").get(), "24");
  const Json patterns = t._collect_all_sections()["patterns"];
  EXPECT_DOUBLE_EQ(patterns["logo_custom_x"].get<double>(), 0.85);
  EXPECT_LE(patterns["tc_pos_y"].get<double>(), 1.0);

  v("v_preset_pick").set("flat");
  t._load_preset();
  EXPECT_EQ(t._collect_all_sections()["patterns"]["pattern"], "smpte_bars");
  EXPECT_EQ(v("v_pat_w").get(), "1280");
  EXPECT_EQ(py(presets_file(), "print(d['flat'])"), "{'pattern': 'smpte_bars', 'width': '1280'}\n");
}

// The last settings: written at close for all pages whatever the ticks, applied at start-up;
// a state file that is not an object leaves the defaults.
TEST_F(QueuePage, LastSettingsAcrossRestart) {
  {
    QORGeneratorTab& t = start();
    v("v_ltc_out_name").set("last_ltc");
    v("v_pat_out_name").set("last_bars");
    v("v_preset_inc_patterns").set_bool(false);
    v("v_preset_inc_ltc").set_bool(false);
    t._autosave_state();
    tab_.reset();
  }
  EXPECT_EQ(py(state_file(), "print(list(d), d['ltc']['ltc_out_name'], d['patterns']['pat_out_name'])"),
            "['patterns', 'avsync', 'ltc'] last_ltc last_bars\n");
  start();
  EXPECT_EQ(v("v_ltc_out_name").get(), "last_ltc");
  EXPECT_EQ(v("v_pat_out_name").get(), "last_bars");
  EXPECT_TRUE(v("v_preset_inc_patterns").get_bool());  // the ticks are not part of the state
  tab_.reset();

  for (const char* text : {"[1, 2]", "{not json", "42"}) {
    std::ofstream(state_file(), std::ios::binary | std::ios::trunc) << text;
    start();
    EXPECT_EQ(v("v_ltc_out_name").get(), "ltc_timecode") << text;
    tab_.reset();
  }
}

// What a page holds reaches the presets file and the state file as it is, and comes back from
// both: names with a sub-folder or a backslash, colours by name or in three digits, files that
// are not there right now.
TEST_F(QueuePage, PresetsAndStateKeepTheValuesAsThePagesHoldThem) {
  const std::string gone = (dir_.path() / "unplugged" / "logo.png").string();
  const std::string gone_font = (dir_.path() / "unplugged" / "Font.TTF").string();
  const struct {
    const char* section;
    const char* key;
    std::string value;
  } held[] = {
      {"avsync", "av_out_name", "sub/clip"},   {"patterns", "pat_out_name", "a\\b"},
      {"patterns", "hatch_color", "red"},      {"patterns", "label_color", "#fff"},
      {"patterns", "move_color", "DarkOrange"}, {"patterns", "logo_path", gone},
      {"avsync", "av_logo_path", gone},        {"patterns", "text_font_path", gone_font},
      {"patterns", "tc_font_path", gone_font},
  };
  const auto in_file = [&](const fs::path& file, const std::string& prefix) {
    std::string code = "print('|'.join([";
    for (const auto& h : held) code += prefix + "['" + h.section + "']['" + h.key + "'],";
    return py(file, code + "]))");
  };
  std::string expected;
  for (const auto& h : held) expected += (expected.empty() ? "" : "|") + h.value;
  expected += "\n";
  const auto page_holds = [&](const char* when) {
    for (const auto& h : held) EXPECT_EQ(v(std::string("v_") + h.key).get(), h.value) << when << " " << h.key;
  };
  {
    QORGeneratorTab& t = start();
    for (const auto& h : held) v(std::string("v_") + h.key).set(h.value);
    v("v_preset_name").set("kept");
    t._save_preset();
    EXPECT_EQ(last_box(), "Preset \"kept\" saved (patterns, avsync, ltc).");
    EXPECT_EQ(in_file(presets_file(), "d['kept']['sections']"), expected);
    for (const auto& h : held) v(std::string("v_") + h.key).set("changed");
    v("v_preset_pick").set("kept");
    t._load_preset();
    page_holds("after loading the preset");
    t._autosave_state();
    EXPECT_EQ(in_file(state_file(), "d"), expected);
    tab_.reset();
  }
  start();
  page_holds("after a restart");
}

TEST_F(QueuePage, ExportPickedOrAll) {
  QORGeneratorTab& t = start();
  t._export_presets_json();
  EXPECT_EQ(last_box(), "No presets to export yet.");
  EXPECT_TRUE(proposed_.empty());

  v("v_preset_inc_avsync").set_bool(false);
  for (const char* name : {"Studio A", "../up", "caf\u00e9"}) {
    v("v_preset_name").set(name);
    t._save_preset();
  }
  // All presets: the same text as the presets file, which Python reads and writes alike.
  save_answer_ = dir_.file("all.json");
  t._export_presets_json();
  EXPECT_EQ(proposed_.back(), "qorgenerator_presets.json");
  EXPECT_EQ(last_box(), "Exported to:\n" + save_answer_);
  EXPECT_EQ(slurp(save_answer_), slurp(presets_file()));
  EXPECT_EQ(py(save_answer_, "import sys; sys.stdout.write(json.dumps(d, indent=2))"), slurp(save_answer_));

  v("v_preset_pick").set("Studio A");
  save_answer_ = dir_.file("one.json");
  t._export_presets_json();
  EXPECT_EQ(proposed_.back(), "Studio A.json");
  EXPECT_EQ(py(save_answer_, "print(list(d), d['Studio A']['included'])"),
            "['Studio A'] ['patterns', 'ltc']\n");
  // A proposed name never leads out of the chosen folder.
  v("v_preset_pick").set("../up");
  save_answer_.clear();
  t._export_presets_json();
  EXPECT_EQ(proposed_.back(), "_up.json");

  // A target that cannot be written is reported.
  v("v_preset_pick").set("");
  save_answer_ = dir_.file("no-such-folder/x.json");
  t._export_presets_json();
  EXPECT_EQ(last_box().rfind("Could not export: ", 0), 0u) << last_box();
}

// The generator's own state file, damaged and left as it was at the start (every name of its copies
// taken), is the only copy of what it held: an export picked onto it says so in one line and leaves
// it byte for byte, as cmp sees it; an export beside it is written whole.
TEST_F(QueuePage, ExportNeverWritesOverTheStateFileLeftAsItWas) {
  ensure_config_dir();
  const std::string damaged = "{\"ltc\": {\"ltc_fps\": ";
  std::ofstream(state_file(), std::ios::binary) << damaged;
  std::ofstream(dir_.file("original"), std::ios::binary) << damaged;
  for (int n = 0; n <= 999; ++n)
    std::ofstream(state_file().string() + ".bad" + (n ? "." + std::to_string(n) : ""));
  QORGeneratorTab& t = start();
  v("v_preset_name").set("Studio A");
  t._save_preset();
  yes_ = true;  // any question about replacing the file is answered Yes
  save_answer_ = state_file().string();
  t._export_presets_json();
  EXPECT_EQ(last_box(), "Could not export: " + state_file().string() +
                            " (it is a file the program could not use as it started, and no copy of it can be kept: "
                            "every name up to '" + state_file().string() + ".bad.999' is taken)");
  EXPECT_EQ(platform::run_process({{"cmp", state_file().string(), dir_.file("original")}}).exit_code, 0);

  save_answer_ = dir_.file("beside.json");
  t._export_presets_json();
  EXPECT_EQ(last_box(), "Exported to:\n" + save_answer_);
  EXPECT_EQ(py(save_answer_, "print(list(d))"), "['Studio A']\n");
  EXPECT_EQ(platform::run_process({{"cmp", state_file().string(), dir_.file("original")}}).exit_code, 0);
}

TEST_F(QueuePage, ImportRefusesDamagedFiles) {
  QORGeneratorTab& t = start();
  v("v_preset_name").set("mine");
  t._save_preset();
  const std::string before = slurp(presets_file());
  const std::string deep(100000, '[');
  const struct {
    const char* name;
    std::string content;
    const char* box_start;
  } cases[] = {
      {"truncated.json", "{\"a\": {\"sections\": {", "Could not read that file:\n"},
      {"latin1.json", "{\"caf\xe9\": {\"sections\": {}}}", "Could not read that file:\n"},
      {"deep.json", deep, "Could not read that file:\n"},
      {"missing.json", "", "Could not read that file:\n"},
      {"list.json", "[{\"sections\": {}}]", "That file has no presets in it."},
      {"number.json", "42", "That file has no presets in it."},
      {"empty.json", "{}", "That file has no presets in it."},
      {"invalid.json", "{\"a\": 1, \"b\": {\"width\": \"1\"}, \"c\": {\"sections\": [1]}}",
       "That file has no valid presets in it."},
  };
  for (const auto& c : cases) {
    const fs::path file = dir_.path() / c.name;
    if (!c.content.empty()) std::ofstream(file, std::ios::binary) << c.content;
    open_answer_ = file.string();
    t._import_presets_json();
    EXPECT_EQ(last_box().rfind(c.box_start, 0), 0u) << c.name << ": " << last_box();
    EXPECT_EQ(slurp(presets_file()), before) << c.name;
  }
  // What the dialog can pick besides files is refused at once: a pipe no one writes to, an endless
  // device, a folder, a sparse file over the limit.
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.json").c_str(), 0600), 0);
  fs::create_directory(dir_.path() / "folder.json");
  std::ofstream(dir_.path() / "sparse.json", std::ios::binary) << "{";
  fs::resize_file(dir_.path() / "sparse.json", platform::kSettingsFileLimit + 1);
  const std::pair<fs::path, std::string> specials[] = {
      {dir_.path() / "pipe.json", "it is a pipe, not a regular file"},
      {"/dev/zero", "it is a device, not a regular file"},
      {dir_.path() / "folder.json", "it is a folder, not a regular file"},
      {dir_.path() / "sparse.json", "it is larger than 8 MB"},
  };
  for (const auto& [path, why] : specials) {
    open_answer_ = path.string();
    t._import_presets_json();
    EXPECT_EQ(last_box(), "Could not read that file:\ncannot read '" + path.string() + "': " + why);
    EXPECT_EQ(slurp(presets_file()), before) << path;
  }
  // Cancelled: nothing at all.
  const std::size_t shown = boxes_.size();
  open_answer_.clear();
  t._import_presets_json();
  EXPECT_EQ(boxes_.size(), shown);
}

TEST_F(QueuePage, ImportMergesAndAsksBeforeOverwriting) {
  QORGeneratorTab& t = start();
  v("v_preset_inc_patterns").set_bool(false);
  v("v_preset_inc_avsync").set_bool(false);
  for (int i = 1; i <= 9; ++i) {
    v("v_preset_name").set("p" + std::to_string(i));
    t._save_preset();
  }
  // Nine names already saved, one new, one that differs only in case, one invalid entry.
  const fs::path file = dir_.path() / "incoming.json";
  py_write(file,
           "v={('p%d'%i): {'sections': {'ltc': {'ltc_out_name': 'in%d'%i}}, 'included': ['ltc']} for i in "
           "range(9,0,-1)}\nv['new']={'sections': {'ltc': {'ltc_out_name': '../../x'}}}\n"
           "v['P1']={'sections': {}}\nv['bad']={'sections': 'x'}");
  open_answer_ = file.string();
  yes_ = false;
  const std::string before = slurp(presets_file());
  t._import_presets_json();
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(
      questions_[0],
      "This file also contains 9 preset(s) you already have (p1, p2, p3, p4, p5, p6, p7, p8\u2026), which "
      "would be overwritten.\n\nContinue?");
  EXPECT_EQ(slurp(presets_file()), before);

  yes_ = true;
  t._import_presets_json();
  EXPECT_EQ(last_box(), "Imported 11 preset(s) from:\n" + file.string());
  EXPECT_EQ(py(presets_file(), "print(list(d), d['p1']['sections']['ltc'])"),
            "['p1', 'p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p8', 'p9', 'new', 'P1'] {'ltc_out_name': 'in1'}\n");
  EXPECT_EQ(offered().front(), "P1");
  // The imported values are checked when loaded: a name leaving its folder is not applied.
  v("v_preset_pick").set("new");
  t._load_preset();
  EXPECT_EQ(v("v_ltc_out_name").get(), "ltc_timecode");
  v("v_preset_pick").set("p4");
  t._load_preset();
  EXPECT_EQ(v("v_ltc_out_name").get(), "in4");
}

// Eight overlapping names are listed whole; a fresh installation is asked nothing.
TEST_F(QueuePage, ImportEightOrNoOverlap) {
  const fs::path file = dir_.path() / "eight.json";
  py_write(file, "v={('n%d'%i): {'sections': {}} for i in range(8)}");
  QORGeneratorTab& t = start();
  open_answer_ = file.string();
  t._import_presets_json();
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(last_box(), "Imported 8 preset(s) from:\n" + file.string());
  t._import_presets_json();
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_NE(questions_[0].find("(n0, n1, n2, n3, n4, n5, n6, n7), which"), std::string::npos);
}

// The card driven by real keys and clicks: a typed name, the save button, a pick from the
// list and the load button.
TEST_F(QueuePage, SaveAndLoadWithRealInput) {
  QORGeneratorTab& t = start();
  tk().call({t.nb, "select", t.tab_queue});
  tk().update();
  const auto centre_click = [&](const std::string& w) {
    const int x =
        std::stoi(tk().call({"winfo", "rootx", w})) + std::stoi(tk().call({"winfo", "width", w})) / 2;
    const int y =
        std::stoi(tk().call({"winfo", "rooty", w})) + std::stoi(tk().call({"winfo", "height", w})) / 2;
    testing::click_at(tk(), x, y);
  };
  // The name row: the card's first entry, then the save button.
  std::string entry;
  std::function<void(const std::string&)> find = [&](const std::string& w) {
    for (const std::string& c : tk().call_list({"winfo", "children", w})) {
      if (tk().call({"winfo", "class", c}) == "Entry" && entry.empty()) entry = c;
      find(c);
    }
  };
  const std::string pick_row = tk().call({"winfo", "parent", t.cb_presets});
  find(tk().call({"winfo", "parent", pick_row}));
  ASSERT_FALSE(entry.empty());
  const std::string save = tk().call_list({"pack", "slaves", tk().call({"winfo", "parent", entry})}).at(1);
  v("v_ltc_out_name").set("typed_take");
  centre_click(entry);
  tk().call({"focus", "-force", entry});
  tk().update();
  testing::xdo({"type", "--delay", "20", "Typed"});
  ASSERT_TRUE(tk().run_until([&] { return v("v_preset_name").get() == "Typed"; }, 5s));
  centre_click(save);
  ASSERT_TRUE(tk().run_until([&] { return !boxes_.empty(); }, 5s));
  EXPECT_EQ(last_box(), "Preset \"Typed\" saved (patterns, avsync, ltc).");
  EXPECT_EQ(py(presets_file(), "print(d['Typed']['sections']['ltc']['ltc_out_name'])"), "typed_take\n");
  EXPECT_EQ(offered(), std::vector<std::string>{"Typed"});

  v("v_ltc_out_name").set("other");
  tk().call({t.cb_presets, "current", 0});
  const std::string load = tk().call_list({"pack", "slaves", pick_row}).at(1);
  centre_click(load);
  ASSERT_TRUE(tk().run_until([&] { return v("v_ltc_out_name").get() == "typed_take"; }, 5s));
}

// A presets file that cannot be read is moved aside whole before a save writes a new one.
TEST_F(QueuePage, DamagedPresetsFileIsKept) {
  ensure_config_dir();
  const std::string damaged = "{\"old\": {\"sections\": {\"ltc\": {\"ltc_out_";
  std::ofstream(presets_file(), std::ios::binary) << damaged;
  QORGeneratorTab& t = start();
  EXPECT_TRUE(offered().empty());
  v("v_preset_name").set("fresh");
  t._save_preset();
  const fs::path aside = presets_file().string() + ".bad";
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].text, "The preset file could not be read, so it was kept as:\n" + aside.string() +
                                "\nand a new one was started.");
  EXPECT_EQ(last_box(), "Preset \"fresh\" saved (patterns, avsync, ltc).");
  EXPECT_EQ(py(presets_file(), "print(list(d))"), "['fresh']\n");
  EXPECT_EQ(slurp(aside), damaged);
  // The next save has a readable file and says nothing more.
  v("v_preset_name").set("second");
  t._save_preset();
  EXPECT_EQ(boxes_.size(), 3u);
}

// The A/V Sync page's settings travel in presets and the last state like the other pages';
// an imported value that leaves its folder or is not one of the page's codecs is not applied.
TEST_F(QueuePage, AvSyncSectionRoundTrip) {
  {
    QORGeneratorTab& t = start();
    v("v_av_out_name").set("sync_take");
    v("v_av_offset").set("3");
    v("v_av_codec").set("prores_ks");
    t.v_av_logo_custom_x = 0.25;
    v("v_preset_inc_patterns").set_bool(false);
    v("v_preset_inc_ltc").set_bool(false);
    v("v_preset_name").set("av");
    t._save_preset();
    EXPECT_EQ(last_box(), "Preset \"av\" saved (avsync).");
    EXPECT_EQ(
        py(presets_file(),
           "a=d['av']['sections']['avsync']; k=list(a); print(len(k), k[0], k[17], k[-1], a['av_out_name'], "
           "repr(a['av_offset']), a['av_logo_custom_x'], a['av_codec'])"),
        "20 av_w av_codec av_logo_custom_y sync_take 3 0.25 prores_ks\n");
    v("v_av_out_name").set("changed");
    t.v_av_logo_custom_x = 0.9;
    v("v_preset_pick").set("av");
    t._load_preset();
    EXPECT_EQ(v("v_av_out_name").get(), "sync_take");
    EXPECT_DOUBLE_EQ(t.v_av_logo_custom_x, 0.25);
    t._autosave_state();
    tab_.reset();
  }
  EXPECT_EQ(py(state_file(), "print(d['avsync']['av_out_name'], d['avsync']['av_offset'])"), "sync_take 3\n");
  QORGeneratorTab& t = start();
  EXPECT_EQ(v("v_av_out_name").get(), "sync_take");
  EXPECT_EQ(v("v_av_offset").get(), "3");
  EXPECT_DOUBLE_EQ(t.v_av_logo_custom_x, 0.25);

  const fs::path file = dir_.path() / "hostile.json";
  py_write(file,
           "v={'h': {'sections': {'avsync': {'av_out_name': '../../x', 'av_codec': 'png', "
           "'av_logo_custom_y': float('inf'), 'av_beep_freq': '440'}}}}");
  open_answer_ = file.string();
  t._import_presets_json();
  v("v_preset_pick").set("h");
  t._load_preset();
  EXPECT_EQ(v("v_av_out_name").get(), "sync_take");
  EXPECT_EQ(v("v_av_codec").get(), "prores_ks");
  EXPECT_DOUBLE_EQ(t.v_av_logo_custom_y, 0.85);
  EXPECT_EQ(v("v_av_beep_freq").get(), "440");
}

// A user's whole round: an LTC WAV, a pattern clip with LTC and an A/V-sync clip set up and
// saved as one preset, the generator restarted without its last state, the preset loaded and
// the three jobs queued: the same three files come out (libltc, ffprobe, framemd5, beeps).
TEST_F(QueuePage, PresetRecreatesTheSameThreeFiles) {
  const fs::path out = dir_.path() / "out";
  const fs::path wav = out / "e2e_ltc.wav", bars = out / "e2e_bars.mov", sync = out / "e2e_sync.mov";
  const auto render_all = [&](QORGeneratorTab& t) {
    t._on_queue_ltc();
    t._on_queue_pattern();
    t._on_queue_avsync();
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text;
    ASSERT_EQ(t._staged_jobs.size(), 3u);
    t._render_staged();
    const auto all_done = [&] {
      for (const auto& row : t._queue_rows)
        if (tk().call({t.tree_queue, "set", row.second, "status"}).rfind("Done", 0) != 0) return false;
      return true;
    };
    ASSERT_TRUE(tk().run_until(all_done, 120s));
  };
  const auto framemd5 = [](const fs::path& clip) {
    return testing::run_ok({"ffmpeg", "-v", "error", "-i", clip.string(), "-f", "framemd5", "-"}).out;
  };
  std::string wav_first, bars_first, sync_first;
  {
    QORGeneratorTab& t = start();
    const std::pair<const char*, std::string> settings[] = {{"v_ltc_start", "01:00:00:00"},
                                                            {"v_ltc_dur", "00:00:01"},
                                                            {"v_ltc_out_dir", out.string()},
                                                            {"v_ltc_out_name", "e2e_ltc"},
                                                            {"v_pat_w", "64"},
                                                            {"v_pat_h", "64"},
                                                            {"v_pat_dur", "00:00:01"},
                                                            {"v_embed_ltc", "1"},
                                                            {"v_pat_codec", "libx264"},
                                                            {"v_pat_out_dir", out.string()},
                                                            {"v_pat_out_name", "e2e_bars"},
                                                            {"v_av_w", "64"},
                                                            {"v_av_h", "64"},
                                                            {"v_av_dur", "00:00:01"},
                                                            {"v_av_interval", "0.4"},
                                                            {"v_av_offset", "3"},
                                                            {"v_av_logo_mode", "none"},
                                                            {"v_av_out_dir", out.string()},
                                                            {"v_av_out_name", "e2e_sync"}};
    for (const auto& setting : settings)
      v(setting.first).set(setting.second);
    v("v_preset_name").set("round trip");
    t._save_preset();
    ASSERT_EQ(last_box(), "Preset \"round trip\" saved (patterns, avsync, ltc).");
    boxes_.clear();
    render_all(t);
    wav_first = slurp(wav);
    bars_first = framemd5(bars);
    sync_first = framemd5(sync);
    tab_.reset();
  }
  for (const fs::path& f : {wav, bars, sync})
    fs::remove(f);
  fs::remove(state_file());

  QORGeneratorTab& t = start();
  EXPECT_EQ(v("v_ltc_out_name").get(), "ltc_timecode");
  v("v_preset_pick").set("round trip");
  t._load_preset();
  render_all(t);
  EXPECT_EQ(slurp(wav), wav_first);
  EXPECT_EQ(framemd5(bars), bars_first);
  EXPECT_EQ(framemd5(sync), sync_first);

  // The LTC WAV counts from 01:00:00:00 at 25 fps.
  const std::vector<float> samples = testing::read_pcm_wav(wav);
  ASSERT_FALSE(samples.empty());
  testing::LtcReader reader(25.0);
  reader.feed(samples.data(), samples.size());
  reader.finish(samples.back());
  ASSERT_FALSE(reader.frames().empty());
  EXPECT_EQ(reader.frames()[0].hh, 1);
  EXPECT_EQ(reader.frames()[0].ss + reader.frames()[0].ff + reader.frames()[0].mm, 0);
  // The pattern clip: 64 x 64, 25 frames, one LTC channel.
  EXPECT_EQ(testing::probe_stream(bars.string(), "width"), "64");
  EXPECT_EQ(testing::probe_stream(bars.string(), "nb_read_frames"), "25");
  EXPECT_EQ(testing::probe_stream(bars.string(), "channels", "a:0"), "1");
  // The A/V clip beeps 3 frames (0.12 s) after each flash at 0, 0.4 and 0.8 s.
  const std::vector<double> beeps = testing::sound_starts(sync.string(), 1.0);
  ASSERT_EQ(beeps.size(), 3u);
  for (std::size_t i = 0; i < beeps.size(); ++i)
    EXPECT_NEAR(beeps[i], 0.12 + 0.4 * static_cast<double>(i), 0.01) << i;
}

// Names are whole words to Tk: brackets, braces, quotes and blanks are listed, picked and
// loaded as typed, and nothing in them runs.
TEST_F(QueuePage, NamesAreNeverScript) {
  QORGeneratorTab& t = start();
  const fs::path marker = dir_.path() / "ran";
  const std::vector<std::string> names = {"x] [exec touch " + marker.string() + "]", "{brace", "a \"q\" b",
                                          "$env(HOME)", "\\u00e9\u00e9 ;"};
  v("v_preset_inc_patterns").set_bool(false);
  v("v_preset_inc_avsync").set_bool(false);
  for (const std::string& name : names) {
    v("v_ltc_out_name").set("n" + std::to_string(&name - names.data()));
    v("v_preset_name").set(name);
    t._save_preset();
    EXPECT_EQ(last_box(), "Preset \"" + name + "\" saved (ltc).");
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(offered(), sorted);
  for (std::size_t i = 0; i < names.size(); ++i) {
    tk().call({t.cb_presets, "current",
               static_cast<long long>(std::find(sorted.begin(), sorted.end(), names[i]) - sorted.begin())});
    EXPECT_EQ(v("v_preset_pick").get(), names[i]);
    v("v_ltc_out_name").set("other");
    t._load_preset();
    EXPECT_EQ(v("v_ltc_out_name").get(), "n" + std::to_string(i)) << names[i];
  }
  v("v_preset_search").set("[EXEC");
  EXPECT_EQ(offered(), std::vector<std::string>{names[0]});
  EXPECT_FALSE(fs::exists(marker));
}

// A real right-click: on a row of a larger selection it leaves that row alone selected and
// posts the menu; below the rows or on the headings it changes nothing and shows nothing.
TEST_F(QueuePage, RightClickSelectsOneRowAndPostsTheMenu) {
  QORGeneratorTab& t = start();
  tk().call({t.nb, "select", t.tab_queue});
  std::vector<std::string> rows;
  for (const char* label : {"one", "two", "three"})
    rows.push_back(
        tk().call({t.tree_queue, "insert", "", "end", "-values", tk::Obj::list({label, "Staged"})}));
  tk().update();
  const int rx = std::stoi(tk().call({"winfo", "rootx", t.tree_queue}));
  const int ry = std::stoi(tk().call({"winfo", "rooty", t.tree_queue}));
  const auto right_click = [&](int x, int y) {
    testing::move_pointer(tk(), rx + x, ry + y);
    testing::xdo({"click", "3"});
    testing::xdo({"mousemove", "--sync", std::to_string(rx + x + 1), std::to_string(ry + y + 1)});
    tk().update();
  };
  const auto selection = [&] { return tk().call_list({t.tree_queue, "selection"}); };
  const auto menu_shown = [&] { return tk().call({"winfo", "ismapped", t._queue_menu}) == "1"; };

  tk().call({t.tree_queue, "selection", "set", tk::Obj::list({rows[0], rows[2]})});
  const std::vector<std::string> box = tk().call_list({t.tree_queue, "bbox", rows[2]});
  ASSERT_EQ(box.size(), 4u);
  const int height = std::stoi(tk().call({"winfo", "height", t.tree_queue}));
  // Below the last row, then on the headings: nothing.
  for (int y : {std::stoi(box[1]) + std::stoi(box[3]) + 20, 5}) {
    ASSERT_LT(y, height);
    right_click(40, y);
    EXPECT_EQ(selection(), (std::vector<std::string>{rows[0], rows[2]})) << y;
    EXPECT_FALSE(menu_shown()) << y;
  }
  right_click(40, std::stoi(box[1]) + std::stoi(box[3]) / 2);
  EXPECT_EQ(selection(), std::vector<std::string>{rows[2]});
  ASSERT_TRUE(tk().run_until(menu_shown, 5s));
  // The posted menu keeps its grab, so a click elsewhere takes it down; then the grab is gone.
  EXPECT_EQ(tk().call({"grab", "current"}), t._queue_menu);
  testing::move_pointer(tk(), rx + 5, ry + 5);
  testing::xdo({"click", "1"});
  ASSERT_TRUE(tk().run_until([&] { return !menu_shown(); }, 5s));
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"grab", "current"}).empty(); }, 5s));
  // Posted again and taken down by Escape: no grab is left behind either.
  right_click(40, std::stoi(box[1]) + std::stoi(box[3]) / 2);
  ASSERT_TRUE(tk().run_until(menu_shown, 5s));
  testing::xdo({"key", "Escape"});
  ASSERT_TRUE(tk().run_until([&] { return !menu_shown(); }, 5s));
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"grab", "current"}).empty(); }, 5s));
  EXPECT_EQ(selection(), std::vector<std::string>{rows[2]});
}

}  // namespace
}  // namespace qorgenerator
