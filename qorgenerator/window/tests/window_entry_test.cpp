// Opening and closing the generator window, hosted and stand-alone, in real Tk windows.
#include "qorgenerator/window/window_entry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/fonts.h"
#include "qorgenerator/generator_tool.h"
#include "qorgenerator/window/widgets.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window's size depends on the screen's: a screen of the test's own.
    ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    ::setenv("APPDATA", root_.c_str(), 1);
    fs::create_directories(CONFIG_DIR());
    DPI_SCALE = 1.0;
    window_dpi_reader = [](tk::Interp&, std::string_view) -> std::optional<double> { return 96.0; };
    interp_ = std::make_unique<tk::Interp>();
  }
  void TearDown() override {
    interp_.reset();
    window_dpi_reader = read_window_dpi;
    DPI_SCALE = 1.0;
  }
  tk::Interp& tk() { return *interp_; }
  // What the window manager's close button runs.
  void request_close(const std::string& window) {
    tk().call({tk().call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  qor::test::TempDir dir_{"qorgen-win"};
  const fs::path& root_ = dir_.path();
  std::unique_ptr<tk::Interp> interp_;
};

TEST_F(WindowEntry, HostedWindowSettings) {
  const std::string w = open_window(tk(), ".");
  tk().update();
  EXPECT_EQ(tk().call({"winfo", "class", w}), "Toplevel");
  EXPECT_EQ(tk().call({"wm", "title", w}), "QOR Generator \u2014 LTC timecode, test patterns & A/V sync");
  EXPECT_EQ(tk().call({"wm", "geometry", w}).substr(0, 9), "1400x860+");
  EXPECT_EQ(tk().call({"wm", "minsize", w}), "1000 640");
  EXPECT_EQ(tk().call({w, "cget", "-background"}), std::string(BG));
  QORGeneratorTab* tab = generator_tab_of(w);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tk().call({"winfo", "class", tab->path()}), "TFrame");
  EXPECT_EQ(tk().call({tab->path(), "cget", "-style"}), "QG.TFrame");
  EXPECT_EQ(tk().call({"winfo", "parent", tab->path()}), w);
  const std::vector<std::string> packing = tk().call_list({"pack", "info", tab->path()});
  const auto fill = std::find(packing.begin(), packing.end(), "-fill");
  ASSERT_NE(fill, packing.end());
  EXPECT_EQ(*(fill + 1), "both");
  EXPECT_TRUE(fs::is_directory(CONFIG_DIR()));
}

// The facade's two forms take the host alike: with a parent, a toplevel of it; without, the root
// itself. Each panel runs the host's encoder and reads the host's folders through its own copy of
// the host, which the caller lets go once the window stands.
TEST_F(WindowEntry, EitherFormTakesTheHostItIsGiven) {
  std::optional<std::string> source = (root_ / "Shows").string();
  for (const bool hosted : {true, false}) {
    SCOPED_TRACE(hosted ? "with a parent" : "without");
    std::string w;
    {
      GeneratorHost host;
      host.ffmpeg_path = "/opt/host/ffmpeg";
      host.source_folder = [&source] { return source; };
      w = hosted ? open_window(tk(), std::string("."), std::move(host)) : open_window(tk(), std::nullopt, std::move(host));
    }
    EXPECT_EQ(w == ".", !hosted) << w;
    EXPECT_EQ(tk().call({"winfo", "class", w}), hosted ? "Toplevel" : "Tk");
    EXPECT_EQ(tk().call({"wm", "title", w}), std::string(WINDOW_TITLE));
    QORGeneratorTab* tab = generator_tab_of(w);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->ffmpeg_path(), "/opt/host/ffmpeg");
    tk::Var& field = tab->var("v_pat_out_dir");
    tab->_use_source_folder(field);
    EXPECT_EQ(field.get(), (root_ / "Shows" / "QOR Generator").string());
    if (hosted) close_window(tk(), w);
  }
}

// The window stands with its first page laid out at its final width: the page's content frame and
// its cards are never given another width, and when the window first maps the scrolling canvas
// already has its width and the content frame fills it.
TEST_F(WindowEntry, TheFirstPageIsLaidOutOnceAtItsFinalWidth) {
  const std::string w = open_window(tk(), ".");
  QORGeneratorTab* tab = generator_tab_of(w);
  ASSERT_NE(tab, nullptr);
  const std::string page = tk().call_list({"winfo", "children", tab->tab_ltc}).at(0);
  const std::string canvas = page + ".canvas", inner = canvas + ".inner";
  std::vector<std::string> watched{inner};
  for (const std::string& card : tk().call_list({"winfo", "children", inner}))
    watched.push_back(card + ".cv");
  ASSERT_EQ(watched.size(), 4u) << "the page's three cards";
  // Every width each is given, from before the window's first layout on.
  std::map<std::string, std::set<int>> widths;
  for (const std::string& x : watched)
    tk().bind(x, "<Configure>", [&widths, x](tk::Event& e) { widths[x].insert(e.width); });
  auto width = [&](const std::string& x) { return std::stoi(tk().call({"winfo", "width", x})); };
  int canvas_at_map = -1, inner_at_map = -1;
  tk().bind(w, "<Map>", [&](tk::Event& e) {
    if (e.widget != w || canvas_at_map >= 0) return;
    canvas_at_map = width(canvas);
    inner_at_map = width(inner);
  });
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", tab->timeline_canvas}) == "1"; }, 10s));
  tk().update();
  const int final_width = width(canvas);
  EXPECT_GT(final_width, 1000);
  EXPECT_EQ(canvas_at_map, final_width);
  EXPECT_EQ(inner_at_map, final_width);
  EXPECT_EQ(widths[inner], std::set<int>{final_width});
  for (std::size_t i = 1; i < watched.size(); ++i)
    EXPECT_EQ(widths[watched[i]], std::set<int>{width(watched[i])}) << watched[i];
  request_close(w);
}

// Nothing of the first page is mapped before it is laid out: a widget mapped while the window is
// still being laid out is drawn (unseen) at each size it passes through, then again as the window
// shows. Every size any widget of the page has while it is mapped is its size in the shown window.
TEST_F(WindowEntry, TheFirstPageIsMappedOnlyAtItsFinalSizes) {
  const std::string w = open_window(tk(), ".");
  QORGeneratorTab* tab = generator_tab_of(w);
  ASSERT_NE(tab, nullptr);
  const std::string page = tk().call_list({"winfo", "children", tab->tab_ltc}).at(0);
  std::vector<std::string> watched;
  for (std::vector<std::string> todo{page + ".canvas.inner"}; !todo.empty();) {
    const std::string x = todo.back();
    todo.pop_back();
    watched.push_back(x);
    for (const std::string& c : tk().call_list({"winfo", "children", x}))
      todo.push_back(c);
  }
  ASSERT_GT(watched.size(), 50u);
  std::map<std::string, std::set<std::pair<int, int>>> mapped_sizes;
  std::set<std::string> mapped_before_window;
  for (const std::string& x : watched) {
    auto note = [this, &mapped_sizes, &mapped_before_window, x, w](tk::Event&) {
      if (tk().call({"winfo", "ismapped", x}) != "1") return;
      mapped_sizes[x].insert({std::stoi(tk().call({"winfo", "width", x})), std::stoi(tk().call({"winfo", "height", x}))});
      if (tk().call({"winfo", "ismapped", w}) != "1") mapped_before_window.insert(x);
    };
    tk().bind(x, "<Configure>", note);
    tk().bind(x, "<Map>", note);
  }
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", tab->timeline_canvas}) == "1"; }, 10s));
  tk().update();
  std::size_t seen = 0;
  for (const std::string& x : watched) {
    if (tk().call({"winfo", "ismapped", x}) != "1") continue;
    ++seen;
    const std::pair<int, int> now{std::stoi(tk().call({"winfo", "width", x})),
                                  std::stoi(tk().call({"winfo", "height", x}))};
    EXPECT_EQ(mapped_sizes[x], (std::set<std::pair<int, int>>{now})) << x;
  }
  EXPECT_GT(seen, 50u);
  // The page is mapped once it is laid out, while the window itself is not yet on the screen: the
  // screen then shows the whole page with the window, and nothing of it draws twice.
  EXPECT_FALSE(mapped_before_window.empty());
  request_close(w);
}

// The sizes scale with the display, and stay within the screen: 1400x860 at 150% is 2100x1290, taller
// and wider than a full-HD screen. Hosted and stand-alone alike.
TEST_F(WindowEntry, SizesFollowTheDisplay) {
  struct Case {
    int dpi;
    const char* screen;
    const char* size;
    const char* min;
  };
  const Case cases[] = {{144, "1920x1080x24", "1920x1080", "1500 960"},
                        {120, "1920x1080x24", "1750x1075", "1250 800"},
                        {144, "3840x2160x24", "2100x1290", "1500 960"},
                        {192, "1920x1080x24", "1920x1080", "1920 1080"}};
  window_dpi_reader = read_window_dpi;
  for (const Case& c : cases) {
    for (const bool standalone : {false, true}) {
      SCOPED_TRACE(std::to_string(c.dpi) + " dpi on " + c.screen + (standalone ? ", stand-alone" : ", hosted"));
      interp_.reset();
      ASSERT_TRUE(qor::test::PrivateDisplay::get(c.dpi, c.screen).ok());
      interp_ = std::make_unique<tk::Interp>();
      const std::string w = standalone ? open_window_standalone(tk()) : open_window(tk(), ".");
      tk().update();
      EXPECT_EQ(DPI_SCALE, c.dpi / 96.0);
      const std::string geometry = tk().call({"wm", "geometry", w});
      EXPECT_EQ(geometry.substr(0, geometry.find('+')), c.size);
      EXPECT_EQ(tk().call({"wm", "minsize", w}), c.min);
      close_window(tk(), w);
    }
  }
}

TEST_F(WindowEntry, EveryCallMakesAnIndependentWindow) {
  const std::string a = open_window(tk(), ".");
  const std::string b = open_window(tk(), ".");
  EXPECT_NE(a, b);
  ASSERT_NE(generator_tab_of(a), nullptr);
  ASSERT_NE(generator_tab_of(b), nullptr);
  EXPECT_NE(generator_tab_of(a), generator_tab_of(b));
  request_close(a);
  EXPECT_FALSE(tk().window_exists(a));
  EXPECT_EQ(generator_tab_of(a), nullptr);
  EXPECT_TRUE(tk().window_exists(b));
  request_close(b);
  EXPECT_FALSE(tk().window_exists(b));
}

TEST_F(WindowEntry, CloseSavesTheLastStateWithoutLosingIt) {
  ASSERT_TRUE(save_generator_state(Json::parse(
      R"({"patterns": {"pat_w": "1280", "pattern": "pluge"}, "avsync": {}, "ltc": {"ltc_start": "02:00:00:00"}})")));
  const std::string w = open_window(tk(), ".");
  request_close(w);
  EXPECT_FALSE(tk().window_exists(w));
  const Json saved = load_generator_state();
  EXPECT_EQ(saved["ltc"]["ltc_start"], "02:00:00:00");
  EXPECT_EQ(saved["patterns"]["pat_w"], "1280");
  EXPECT_EQ(saved["patterns"]["pattern"], "pluge");
  std::vector<std::string> names;
  for (const auto& [name, unused] : saved.items())
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"patterns", "avsync", "ltc"}));
}

TEST_F(WindowEntry, DamagedStateStillOpens) {
  std::ofstream(STATE_FILE(), std::ios::binary) << "\xef\xbb\xbf{\"patterns\": [";
  const std::string w = open_window(tk(), ".");
  EXPECT_TRUE(tk().window_exists(w));
  // One box over the window says what was set aside.
  const std::string box = (w == "." ? "" : w) + ".start_notice";
  ASSERT_TRUE(tk().window_exists(box));
  EXPECT_EQ(tk().call({"wm", "transient", box}), w);
  EXPECT_EQ(tk().call({box + ".text", "cget", "-text"}),
            "qorgenerator_state.json could not be read (not valid JSON); it was kept as "
            "qorgenerator_state.json.bad "
            "and the defaults are in use");
  request_close(w);
  EXPECT_EQ(read(STATE_FILE().string() + ".bad"), "\xef\xbb\xbf{\"patterns\": [");
  EXPECT_EQ(load_generator_state().size(), 3u);

  // Sections that are not objects are not applied; the others are.
  std::ofstream(STATE_FILE(), std::ios::binary)
      << R"({"patterns": 5, "avsync": [], "ltc": {"ltc_df": true}})";
  const std::string again = open_window(tk(), ".");
  ASSERT_NE(generator_tab_of(again), nullptr);
  // The LTC page is built: the applied value reaches its variable, the rest keep their defaults.
  const Json ltc = generator_tab_of(again)->_collect_all_sections()["ltc"];
  EXPECT_EQ(ltc["ltc_df"], true);
  EXPECT_EQ(ltc["ltc_start"], "01:00:00:00");
  EXPECT_EQ(ltc.size(), 10u);
  request_close(again);
}

TEST_F(WindowEntry, CloseWorksWhenTheStateCannotBeWritten) {
  const std::string w = open_window(tk(), ".");
  // The window's own box, as it was asked for: the close goes on once it is answered.
  std::vector<std::string> told;
  generator_tab_of(w)->_message_box = [&](const std::string& icon, const std::string& title,
                                          const std::string& text) {
    told.push_back(icon + "|" + title + "|" + text);
  };
  fs::remove_all(CONFIG_DIR());
  std::ofstream(CONFIG_DIR()) << "a file where the folder should be";
  request_close(w);
  EXPECT_FALSE(tk().window_exists(w));
  EXPECT_EQ(told,
            std::vector<std::string>{
                "error|QOR Generator|qorgenerator_state.json could not be saved (not a directory)"});
}

// The widgets under `w` in the notebook's order, each as its class and its text (where it has
// one), so that two builds of a page can be compared whatever their widgets' names.
std::vector<std::string> widget_tree(tk::Interp& in, const std::string& w) {
  std::vector<std::string> out;
  const std::string cls = in.call({"winfo", "class", w});
  std::string line = cls;
  try {
    if (cls == "Entry" || cls == "TEntry" || cls == "TCombobox" || cls == "Spinbox" || cls == "TSpinbox") {
      line += " = " + in.call({w, "get"});
    } else {
      // Tk takes "-text" for any option it begins (-textvariable); only the option itself counts.
      const std::vector<std::string> spec = in.call_list({w, "configure", "-text"});
      if (spec.size() == 5 && spec[0] == "-text") line += " " + spec[4];
    }
  } catch (const tk::Error&) {
  }
  out.push_back(line);
  for (const std::string& c : in.call_list({"winfo", "children", w})) {
    const std::vector<std::string> below = widget_tree(in, c);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// The window builds the LTC page only; each other page is built when it is first shown, right
// after the start here, and is then the page a panel built whole at once shows, with the settings
// restored for it and its font lists filled. What is saved at the close is what that panel holds.
TEST_F(WindowEntry, PagesOpenedAfterTheStartAreWholeWithTheirSettings) {
  ASSERT_TRUE(save_generator_state(Json::parse(
      R"({"patterns": {"pat_w": "1280", "pattern": "pluge"}, "avsync": {"av_beep_freq": "440"}, "ltc": {}})")));
  const std::string w = open_window(tk(), ".");
  QORGeneratorTab* tab = generator_tab_of(w);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->pending_pages(), (std::vector<std::string>{tab->tab_patterns, tab->tab_avsync, tab->tab_queue}));
  EXPECT_TRUE(tab->preview_canvas.empty());
  EXPECT_EQ(tk().call_list({"winfo", "children", tab->tab_patterns}).size(), 0u);
  EXPECT_EQ(tk().call_list({tab->nb, "tabs"}).size(), 4u);

  QORGeneratorTab whole(tk(), ".whole");
  ASSERT_TRUE(whole.pending_pages().empty());
  for (const std::string& page : {tab->tab_patterns, tab->tab_avsync, tab->tab_queue}) {
    SCOPED_TRACE(page);
    tk().call({tab->nb, "select", page});
    tk().update();
    EXPECT_EQ(std::count(tab->pending_pages().begin(), tab->pending_pages().end(), page), 0);
    const std::string twin = ".whole" + page.substr(tab->path().size());
    const std::vector<std::string> built_late = widget_tree(tk(), page), built_early = widget_tree(tk(), twin);
    EXPECT_EQ(built_late.size(), built_early.size());
    for (std::size_t i = 0; i < std::min(built_late.size(), built_early.size()); ++i)
      ASSERT_EQ(built_late[i], built_early[i]) << i;
  }
  EXPECT_TRUE(tab->pending_pages().empty());
  EXPECT_EQ(tab->var("v_pat_w").get(), "1280");
  EXPECT_EQ(tab->selected_pattern_id(), "pluge");
  EXPECT_EQ(tab->var("v_av_beep_freq").get(), "440");
  // The font lists of the Test Patterns page hold the installed fonts.
  std::vector<std::string> fonts{tab->_default_font_label()};
  for (const auto& [name, path] : list_installed_fonts())
    fonts.push_back(name);
  ASSERT_GT(fonts.size(), 1u);
  int font_lists = 0;
  std::vector<std::string> todo{tab->tab_patterns};
  while (!todo.empty()) {
    const std::string x = todo.back();
    todo.pop_back();
    for (const std::string& c : tk().call_list({"winfo", "children", x}))
      todo.push_back(c);
    if (tk().call({"winfo", "class", x}) != "TCombobox") continue;
    const std::vector<std::string> values = tk().call_list({x, "cget", "-values"});
    if (values.empty() || values.front() != fonts.front()) continue;
    ++font_lists;
    EXPECT_EQ(values, fonts) << x;
  }
  EXPECT_EQ(font_lists, 2);
  // The A/V Sync import card takes drops where tkdnd is there.
  if (dnd_available(tk())) EXPECT_FALSE(tk().call({"bind", tab->av_import_card, "<<Drop>>"}).empty());
  const Json held = whole._collect_all_sections();
  request_close(w);
  const Json saved = load_generator_state();
  EXPECT_EQ(saved["patterns"], held["patterns"]);
  EXPECT_EQ(saved["avsync"], held["avsync"]);
  EXPECT_EQ(saved["ltc"], held["ltc"]);
}

// A job queued from the LTC page before the Queue page was ever opened gets its row there, and
// the Queue page comes to the front whole. A window closed with pages never opened saves them
// as a panel built whole saves them.
TEST_F(WindowEntry, QueueingBeforeTheQueuePageIsOpenedBuildsIt) {
  const std::string w = open_window(tk(), ".");
  QORGeneratorTab* tab = generator_tab_of(w);
  ASSERT_NE(tab, nullptr);
  tab->var("v_ltc_out_dir").set((root_ / "out").string());
  tab->_on_queue_ltc();
  tk().update();
  ASSERT_FALSE(tab->tree_queue.empty());
  EXPECT_EQ(tk().call_list({tab->tree_queue, "children", ""}).size(), 1u);
  EXPECT_EQ(tk().call({tab->nb, "select"}), tab->tab_queue);
  EXPECT_EQ(tk().call({"winfo", "ismapped", tab->tree_queue}), "1");
  request_close(w);

  const std::string again = open_window(tk(), ".");
  ASSERT_NE(generator_tab_of(again), nullptr);
  EXPECT_FALSE(generator_tab_of(again)->pending_pages().empty());
  request_close(again);
  const Json saved = load_generator_state();
  QORGeneratorTab whole(tk(), ".whole");
  const Json held = whole._collect_all_sections();
  EXPECT_EQ(saved, held);
}

class ScriptedTab : public QORGeneratorTab {
 public:
  ScriptedTab(tk::Interp& interp, std::vector<std::string>& log, bool fail_clock, bool fail_save)
      : QORGeneratorTab(interp, ".scripted"), log_(log), fail_clock_(fail_clock), fail_save_(fail_save) {}
  void _stop_clock_audio() override {
    log_.push_back("clock");
    if (fail_clock_) throw std::runtime_error("device gone");
  }
  void _stop_avsync_audio() override { log_.push_back("avsync"); }
  void _autosave_state() override {
    log_.push_back("save");
    if (fail_save_) throw std::runtime_error("disk full");
  }

 private:
  std::vector<std::string>& log_;
  bool fail_clock_;
  bool fail_save_;
};

TEST_F(WindowEntry, EachCloseStepIsGuardedOnItsOwn) {
  for (auto [fail_clock, fail_save] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    std::vector<std::string> log;
    ScriptedTab tab(tk(), log, fail_clock, fail_save);
    run_close_sequence(tab, [&] { log.push_back("destroy"); });
    EXPECT_EQ(log, (std::vector<std::string>{"clock", "avsync", "save", "destroy"}));
  }
}

TEST_F(WindowEntry, StandaloneWindowEndsTheLoopWhenClosed) {
  EXPECT_EQ(open_window_standalone(tk()), ".");
  EXPECT_EQ(tk().call({"wm", "title", "."}), std::string(WINDOW_TITLE));
  ASSERT_NE(generator_tab_of("."), nullptr);
  // tkdnd is loaded with the A/V Sync page, whose import card then takes drops; not before.
  EXPECT_THROW(tk().call({"package", "present", "tkdnd"}), tk::Error);
  tk().call({generator_tab_of(".")->nb, "select", generator_tab_of(".")->tab_avsync});
  tk().update();
  EXPECT_FALSE(tk().call({"package", "present", "tkdnd"}).empty());
  EXPECT_EQ(tk().call({generator_tab_of(".")->_avsync_drop_hint, "cget", "-text"}),
            "Or drag a video file onto this card.");
  EXPECT_FALSE(tk().call({"bind", generator_tab_of(".")->av_import_card, "<<Drop>>"}).empty());
  tk().after(0, [&] { request_close("."); });
  tk().main_loop();  // returns once the root is gone
  EXPECT_TRUE(fs::exists(STATE_FILE()));
}

// The stand-alone window starts with the X input methods off, so that its widgets do not each make
// an input context while the window is laid out and first drawn, and has them on again, as Tk had
// them, once its first view is drawn: a key typed into the page then goes through them.
TEST_F(WindowEntry, StandaloneWindowHasItsInputMethodsOnceItStands) {
  const std::string before = tk().call({"tk", "useinputmethods"});
  if (before != "1") GTEST_SKIP() << "Tk has no X input method on this display";
  open_window_standalone(tk());
  EXPECT_EQ(tk().call({"tk", "useinputmethods"}), "0");
  QORGeneratorTab* tab = generator_tab_of(".");
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(tk().run_until(
      [&] {
        return tk().call({"winfo", "viewable", tab->timeline_canvas}) == "1" &&
               tk().call({"tk", "useinputmethods"}) == before;
      },
      10s));
  tk().after(0, [&] { request_close("."); });
  tk().main_loop();
}

TEST_F(WindowEntry, EncoderPath) {
  GeneratorHost host;
  host.ffmpeg_path = "/opt/host/ffmpeg";
  const GeneratorHost empty;
  EXPECT_EQ(resolve_ffmpeg_path(&host), "/opt/host/ffmpeg");
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n";
  ::chmod((bin / "ffmpeg").c_str(), 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
  EXPECT_EQ(resolve_ffmpeg_path(&empty), (bin / "ffmpeg").string());
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(resolve_ffmpeg_path(nullptr), "ffmpeg");
  // Relative entries are never searched, so an "ffmpeg" in the working folder is not taken.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(bin);
  for (const char* path : {".", "", ":bin", "./"}) {
    ::setenv("PATH", path, 1);
    EXPECT_EQ(resolve_ffmpeg_path(&empty), "ffmpeg") << path;
  }
  fs::current_path(old_cwd);
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace qorgenerator
