// The folder-sync window under a real Tk display: stand-alone and hosted construction, theme,
// layout, folder-pair rows, the settings files at start and close, and a comparison run from the
// Compare button.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "platform/files.h"
#include "platform/process.h"
#include "qorsync/engine/tests/tree_fixture.h"
#include "qorsync/sync_tool.h"
#include "qorsync/window/sync_app.h"
#include "qorsync/window/tests/window_fixture.h"
#include "testing/test_dirs.h"
#include "testing/x11_windows.h"
#include "text/json.h"
#include "ui/tests/whole_widgets.h"

namespace qorsync {
namespace {

using namespace std::chrono_literals;
using testing::put;
using qor::test::TempDir;
namespace fs = std::filesystem;

using testing::settings_dir;
using testing::settings_root;

class SyncWindowTest : public ::testing::Test {
 protected:
  explicit SyncWindowTest(int dpi = 96, const std::string& screen = "1920x1080x24")
      : own_display_(testing::own_display(dpi, screen)) {}
  void SetUp() override {
    ASSERT_TRUE(own_display_) << "no display of the test's own";
    settings_root();
    fs::remove_all(settings_dir());
    DPI_SCALE = 1.0;
  }
  void write_settings(const char* name, const std::string& json) {
    fs::create_directories(settings_dir());
    put(settings_dir() / name, json);
  }
  std::string get(std::initializer_list<tk::Obj> words) { return interp.call(words); }
  std::string text_of(const std::string& widget) { return interp.call({widget, "cget", "-text"}); }
  std::vector<std::string> find_text(const std::string& w, const std::string& text) {
    return testing::widgets_with_text(interp, w, text);
  }
  std::string press(const std::string& w, const std::string& text) {
    std::vector<std::string> found = find_text(w, text);
    EXPECT_EQ(found.size(), 1u) << text;
    return found.empty() ? "" : get({found[0], "invoke"});
  }
  // Runs the loop until the idle calls queued now have run (a closed window's object goes then).
  void flush() {
    bool reached = false;
    interp.after(1, [&] { interp.after_idle([&] { reached = true; }); });
    ASSERT_TRUE(interp.run_until([&] { return reached; }, 10s));
  }

  bool own_display_;  // before the interpreter connects
  tk::Interp interp;
};

TEST_F(SyncWindowTest, StandAloneWindowHasItsThemeAndLayout) {
  std::string win = open_window(interp);
  ASSERT_EQ(win, ".");
  SyncApp* app = sync_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  // The widths as set; once shown, the stretching columns share out the list's width.
  const std::tuple<const char*, const char*, int> columns[] = {{"#0", "File", 340},
                                                               {"left", "Left", 165},
                                                               {"act", "Action", 150},
                                                               {"right", "Right", 165},
                                                               {"cat", "Status", 120}};
  // The other columns grow to their widest cell in the fonts at hand (see CompareRunLayout), and File
  // gives up what they take, so the five together keep the widths' sum.
  int sum = 0;
  for (const auto& [id, heading, width] : columns) {
    const int got = std::stoi(get({app->tree, "column", id, "-width"}));
    sum += got;
    if (std::string_view(id) == "#0")
      EXPECT_LE(got, px(width)) << id;
    else
      EXPECT_GE(got, px(width)) << id;
  }
  EXPECT_EQ(sum, px(340) + 2 * px(165) + px(150) + px(120));
  interp.update();
  EXPECT_EQ(get({"wm", "title", "."}), "QOR Sync \u2014 folder synchronisation");
  EXPECT_EQ(get({".", "cget", "-background"}), BG);
  EXPECT_EQ(get({"winfo", "width", "."}), std::to_string(px(1000)));
  EXPECT_EQ(get({"winfo", "height", "."}), std::to_string(px(680)));
  EXPECT_TRUE(app->standalone);
  EXPECT_EQ(app->_parent_root, &interp);

  // Theme: the root style in its own interpreter, and the tool's named styles.
  EXPECT_EQ(get({"ttk::style", "theme", "use"}), "clam");
  const std::tuple<std::string, const char*, std::string> styles[] = {
      {".", "-background", BG},
      {".", "-fieldbackground", CARD},
      {SyncApp::style("TFrame"), "-background", BG},
      {SyncApp::style("Dim.TLabel"), "-foreground", FG_DIM},
      {SyncApp::style("Head.TLabel"), "-foreground", ACCENT},
      {SyncApp::style("TRadiobutton"), "-indicatorcolor", "#484856"},
      {SyncApp::style("TCheckbutton"), "-padding", "3 4"},
      {SyncApp::style("Treeview"), "-rowheight", std::to_string(px(30))},
      {SyncApp::style("Treeview.Heading"), "-padding", "8 7"},
      {SyncApp::style("Treeview.Heading"), "-bordercolor", "#41414e"},
      {SyncApp::style("TCombobox"), "-fieldbackground", CARD2},
      {SyncApp::style("Vertical.TScrollbar"), "-width", std::to_string(px(15))},
  };
  for (const auto& [name, option, want] : styles)
    EXPECT_EQ(get({"ttk::style", "configure", name, option}), want) << name << " " << option;
  EXPECT_EQ(get({"ttk::style", "map", SyncApp::style("TCheckbutton"), "-indicatorcolor"}),
            std::string("selected ") + ACCENT + " active #5f5f70");
  EXPECT_EQ(get({"ttk::style", "map", SyncApp::style("Treeview.Heading"), "-background"}), "active #2f2f3a");

  // Profile bar.
  EXPECT_EQ(get({app->profile_combo, "cget", "-state"}), "readonly");
  EXPECT_EQ(get({app->profile_combo, "get"}), "");
  EXPECT_EQ(app->auto_min_var.get(), "15");
  EXPECT_FALSE(app->auto_var.get_bool());
  EXPECT_EQ(get({app->auto_mode_combo, "get"}), "This profile only \u2014 stops when you switch/close");
  EXPECT_EQ(interp.call_list({app->auto_mode_combo, "cget", "-values"}).size(), 3u);
  EXPECT_EQ(text_of(app->auto_status), "");
  EXPECT_EQ(
      find_text(".", "FOLDER PAIRS  (left = source \u00b7 right = target, also network \\\\server\\share)")
          .size(),
      1u);
  for (const char* t : {"Profile:",
                        "New",
                        "Save",
                        "Delete",
                        "Auto every",
                        "min",
                        "\uff0b  Add pair",
                        "   Mode:",
                        "Mirror",
                        "Update",
                        "Two-way",
                        "Compare",
                        "Exclude\u2026",
                        "Load config\u2026",
                        "Save config\u2026",
                        "Selection:",
                        "\u2192 to right",
                        "\u2190 to left",
                        "delete right",
                        "delete left",
                        "skip",
                        "Folder view",
                        "(right-click for actions \u00b7 click a header to sort)  ",
                        "\u25b6  Synchronise"})
    EXPECT_EQ(find_text(".", t).size(), 1u) << t;
  EXPECT_EQ(app->mode_var.get(), "mirror");
  EXPECT_EQ(text_of(app->count_lbl), "");
  EXPECT_EQ(text_of(app->_collapse_lbl), "\u25bc  Collapse all");

  // Results list, menu and action bar.
  for (const auto& [id, heading, width] : columns)
    EXPECT_EQ(get({app->tree, "heading", id, "-text"}), heading);
  EXPECT_EQ(get({app->tree, "cget", "-selectmode"}), "extended");
  EXPECT_EQ(get({app->tree, "tag", "configure", "del", "-foreground"}), DEL_COLOR);
  EXPECT_EQ(get({app->tree, "tag", "configure", "even", "-background"}), "#20212a");
  EXPECT_EQ(get({app->menu, "index", "end"}), "6");
  const char* menu_items[] = {"\u2192  Copy to right", "\u2190  Copy to left", nullptr,
                              "\u2192  Delete right",  "\u2190  Delete left",  nullptr,
                              "\u2014  Skip"};
  for (int i = 0; i < 7; ++i) {
    if (menu_items[i]) {
      EXPECT_EQ(get({app->menu, "entrycget", i, "-label"}), menu_items[i]);
    } else {
      EXPECT_EQ(get({app->menu, "type", i}), "separator");
    }
  }
  EXPECT_EQ(text_of(app->status), "Choose folder pairs and click Compare.");
  EXPECT_EQ(text_of(app->sync_btn), "\u25b6  Synchronise");
  EXPECT_EQ(get({app->sync_btn, "cget", "-state"}), "normal");
  ASSERT_EQ(app->pairs.size(), 1u);
  EXPECT_EQ(app->pairs[0]->left->get(), "");
  EXPECT_EQ(app->exclude_patterns.size(), 15u);
}

TEST_F(SyncWindowTest, HostedWindowLeavesTheHostAlone) {
  // The host has its own theme.
  interp.call({"ttk::style", "theme", "use", "alt"});
  interp.call({"ttk::style", "configure", "TFrame", "-background", "#0b0b0e"});
  interp.call({"ttk::style", "configure", ".", "-background", "#0b0b0e"});
  std::string win = open_window(interp, std::string("."), SyncHost{"/host/output"});
  EXPECT_NE(win, ".");
  EXPECT_EQ(get({"winfo", "toplevel", win}), win);
  EXPECT_EQ(get({"winfo", "parent", win}), ".");
  SyncApp* app = sync_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  EXPECT_FALSE(app->standalone);
  EXPECT_EQ(get({"ttk::style", "theme", "use"}), "alt");
  EXPECT_EQ(get({"ttk::style", "configure", "TFrame", "-background"}), "#0b0b0e");
  EXPECT_EQ(get({"ttk::style", "configure", ".", "-background"}), "#0b0b0e");
  EXPECT_EQ(get({"wm", "title", win}), "QOR Sync \u2014 folder synchronisation");
  ASSERT_EQ(app->pairs.size(), 1u);
  EXPECT_EQ(app->pairs[0]->left->get(), "/host/output");  // the host's folder is proposed

  // Closing saves the settings and frees the window object; the host lives on.
  ASSERT_FALSE(get({"wm", "protocol", win, "WM_DELETE_WINDOW"}).empty());
  app->_on_close();
  flush();
  EXPECT_FALSE(interp.window_exists(win));
  EXPECT_EQ(sync_app_of(interp, win), nullptr);
  EXPECT_TRUE(interp.window_exists("."));
  auto last = text::json_loads(testing::slurp(settings_dir() / "last.json"));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)["pairs"][0]["left"], "/host/output");
  EXPECT_TRUE(fs::exists(settings_dir() / "profiles.json"));
}

// Tk makes each window's input context at its first event, a round trip each: the window holds
// them while it is built and first drawn, and gives them back after, whether it was shown, never
// shown, or closed before it was drawn.
TEST_F(SyncWindowTest, InputMethodsAreHeldUntilTheWindowIsDrawn) {
  if (get({"tk", "useinputmethods"}) != "1") GTEST_SKIP() << "the display has no input method";
  const auto in_use = [&] { return get({"tk", "useinputmethods"}) == "1"; };
  const std::string win = open_window(interp);
  SyncApp* app = sync_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  EXPECT_FALSE(in_use());
  ASSERT_TRUE(interp.run_until(in_use, 20s));
  // Given back once the last part packed, the Synchronise button, stands on the screen.
  EXPECT_EQ(get({"winfo", "viewable", app->sync_btn}), "1");
}

TEST_F(SyncWindowTest, InputMethodsComeBackToAWindowNeverShownOrClosedFirst) {
  if (get({"tk", "useinputmethods"}) != "1") GTEST_SKIP() << "the display has no input method";
  const auto in_use = [&] { return get({"tk", "useinputmethods"}) == "1"; };
  // Hosted in a root that stays withdrawn: the tool's own toplevel is never drawn either.
  interp.call({"wm", "withdraw", "."});
  std::string win = open_window(interp, std::string("."));
  interp.call({"wm", "withdraw", win});
  EXPECT_FALSE(in_use());
  ASSERT_TRUE(interp.run_until(in_use, 20s));
  EXPECT_EQ(get({"winfo", "ismapped", win}), "0");

  // Closed before its first drawing: the host gets its input methods back at once.
  win = open_window(interp, std::string("."));
  EXPECT_FALSE(in_use());
  sync_app_of(interp, win)->_on_close();
  EXPECT_FALSE(interp.window_exists(win));
  EXPECT_TRUE(in_use());
}

TEST_F(SyncWindowTest, PairRowsAddRemoveAndStayAtLeastOne) {
  std::string win = open_window(interp);
  SyncApp* app = sync_app_of(interp, win);
  app->pairs[0]->left->set("same");
  press(win, "\uff0b  Add pair");
  press(win, "\uff0b  Add pair");
  ASSERT_EQ(app->pairs.size(), 3u);
  app->pairs[1]->left->set("same");
  app->pairs[2]->left->set("  third  ");
  std::vector<std::string> cards = interp.call_list({"pack", "slaves", app->_pairs_holder});
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[2], app->pairs[2]->frame);

  // The remove button of the second of two identical rows removes that row only.
  auto remove_button = [&](const PairRow& row) {
    return interp.call_list({"pack", "slaves", row.frame}).back();
  };
  std::string second = app->pairs[1]->frame;
  get({remove_button(*app->pairs[1]), "invoke"});
  ASSERT_EQ(app->pairs.size(), 2u);
  EXPECT_FALSE(interp.window_exists(second));
  EXPECT_EQ(app->pairs[0]->left->get(), "same");
  EXPECT_EQ(app->pairs[1]->left->get(), "  third  ");  // typed text is kept as it is
  EXPECT_EQ(app->filled_pairs().size(), 0u);
  app->pairs[1]->right->set(" /r ");
  ASSERT_EQ(app->filled_pairs().size(), 1u);
  EXPECT_EQ(app->filled_pairs()[0], (FolderPair{"third", "/r"}));

  get({remove_button(*app->pairs[0]), "invoke"});
  get({remove_button(*app->pairs[0]), "invoke"});
  ASSERT_EQ(app->pairs.size(), 1u);
  EXPECT_EQ(app->pairs[0]->left->get(), "");
  EXPECT_EQ(app->pairs[0]->right->get(), "");
  EXPECT_EQ(interp.call_list({"pack", "slaves", app->_pairs_holder}),
            std::vector<std::string>{app->pairs[0]->frame});
}

TEST_F(SyncWindowTest, StartsFromProfileOrLastConfig) {
  struct Case {
    const char* profiles;
    const char* last;
    std::string want_left, want_right, want_mode;
  };
  const Case cases[] = {
      // No files at all: one empty row, the proposal goes in.
      {nullptr, nullptr, "/host/out", "", "mirror"},
      // The current profile wins, even over the host's proposal.
      {R"({"profiles": [{"name": "Work", "mode": "update", "pairs": [{"left": "/p/l", "right": "/p/r"}],
           "auto": {"enabled": false, "minutes": 5, "mode": "queued"}}], "current": "Work",
           "geometry": "not a geometry"})",
       R"({"mode": "twoway", "pairs": [{"left": "/last/l", "right": "/last/r"}]})", "/p/l", "/p/r", "update"},
      // A current name that is no profile: the last configuration.
      {R"({"profiles": [], "current": "Gone"})",
       R"({"mode": "twoway", "pairs": [{"left": "", "right": "/last/r"}]})", "", "/last/r", "twoway"},
      // Blanks only count as empty.
      {nullptr, R"({"pairs": [{"left": "   ", "right": " "}]})", "/host/out", " ", "mirror"},
      // A broken last configuration changes nothing.
      {nullptr, "{broken", "/host/out", "", "mirror"},
  };
  for (const Case& c : cases) {
    fs::remove_all(settings_dir());
    if (c.profiles) write_settings("profiles.json", c.profiles);
    if (c.last) write_settings("last.json", c.last);
    std::string win = open_window(interp, std::string("."), SyncHost{"/host/out"});
    SyncApp* app = sync_app_of(interp, win);
    ASSERT_NE(app, nullptr);
    interp.update();
    ASSERT_EQ(app->pairs.size(), 1u) << win;
    EXPECT_EQ(app->pairs[0]->left->get(), c.want_left) << win;
    EXPECT_EQ(app->pairs[0]->right->get(), c.want_right) << win;
    EXPECT_EQ(app->mode_var.get(), c.want_mode) << win;
    // A stored geometry Tk refuses gives the default size.
    EXPECT_EQ(get({"winfo", "width", win}), "1000") << win;
    interp.call({"destroy", win});
    flush();
  }
  // The profile case re-wrote the profiles file with its geometry and current name.
  write_settings("profiles.json",
                 R"({"profiles": [{"name": "Work", "mode": "update", "pairs": []}], "current": "Work"})");
  std::string win = open_window(interp, std::string("."));
  SyncApp* app = sync_app_of(interp, win);
  EXPECT_EQ(app->profile_var.get(), "Work");
  EXPECT_EQ(text_of(app->status), "Profile \"Work\" loaded (0 pairs).");
  EXPECT_EQ(interp.call_list({app->profile_combo, "cget", "-values"}), std::vector<std::string>{"Work"});
  auto saved = text::json_loads(testing::slurp(settings_dir() / "profiles.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["current"], "Work");
  // The profile is written back as the file held it: nothing is added to it.
  EXPECT_EQ((*saved)["profiles"][0],
            (*text::json_loads(R"({"name": "Work", "mode": "update", "pairs": []})")));
}

// A settings file that cannot be read is kept aside, not overwritten, when the window saves.
TEST_F(SyncWindowTest, UnreadableSettingsAreMovedAsideBeforeSaving) {
  write_settings("last.json", "{not json");
  write_settings("profiles.json", "[1, 2]");
  std::string win = open_window(interp, std::string("."));
  SyncApp* app = sync_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(app->profiles.empty());
  app->pairs[0]->left->set("/l");
  app->_on_close();
  flush();
  EXPECT_EQ(testing::slurp(settings_dir() / "last.json.bad"), "{not json");
  EXPECT_EQ(testing::slurp(settings_dir() / "profiles.json.bad"), "[1, 2]");
  auto last = text::json_loads(testing::slurp(settings_dir() / "last.json"));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)["pairs"][0]["left"], "/l");
  EXPECT_TRUE(text::json_loads(testing::slurp(settings_dir() / "profiles.json")).has_value());
}

// What lies at a name, as stat(1) sees it without following a link: type, inode, device numbers.
std::string stat_line(const fs::path& p) {
  const platform::ProcessResult r = platform::run_process({{"stat", "-c", "%F %i %t:%T", p.string()}});
  return r.exit_code == 0 ? r.out : "<no file>";
}

// A start file that is not a file the window can read (a pipe, a link to a device or to a pipe, a
// folder, a loop of links, a huge sparse file) is never waited on or read to its end: it is set
// aside as it lies, the status line says so, the start goes on, and the close writes a new file.
TEST_F(SyncWindowTest, StartFilesThatCannotBeReadAreSetAsideAndTold) {
  TempDir outside;
  ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    fs::path special;  // what must stay as it is (empty: the set-aside node itself)
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"pipe",
       [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       {},
       "it is a pipe, not a regular file"},
      {"link to /dev/null", [](const fs::path& f) { fs::create_symlink("/dev/null", f); }, "/dev/null",
       "it is a device, not a regular file"},
      {"link to a pipe", [&](const fs::path& f) { fs::create_symlink(outside / "fifo", f); },
       outside / "fifo", "it is a pipe, not a regular file"},
      {"folder",
       [](const fs::path& f) { fs::create_directory(f); },
       {},
       "it is a folder, not a regular file"},
      {"loop of links",
       [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
       {},
       "too many levels of symbolic links"},
      {"64 GB sparse file",
       [](const fs::path& f) {
         put(f, "{");
         fs::resize_file(f, std::uintmax_t{64} << 30);
       },
       {},
       "it is larger than 8 MB"},
  };
  for (const Case& c : cases) {
    for (const char* name : {"last.json", "profiles.json"}) {
      fs::remove_all(settings_dir());
      fs::create_directories(settings_dir());
      const fs::path file = settings_dir() / name;
      c.make(file);
      const std::string before = stat_line(c.special.empty() ? file : c.special);
      std::string win = open_window(interp, std::string("."));
      SyncApp* app = sync_app_of(interp, win);
      ASSERT_NE(app, nullptr) << c.what;
      EXPECT_EQ(text_of(app->status), std::string(name) + " could not be read (" + c.reason +
                                          "); it was kept as " + name + ".bad and the defaults are in use")
          << c.what << " as " << name;
      const fs::path kept = file.string() + ".bad";
      EXPECT_EQ(stat_line(c.special.empty() ? kept : c.special), before) << c.what << ": left as it was";
      app->pairs[0]->left->set("/l");
      app->_on_close();
      flush();
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.what << " as " << name;
      EXPECT_TRUE(text::json_loads(testing::slurp(file)).has_value()) << c.what << " as " << name;
      EXPECT_EQ(stat_line(c.special.empty() ? kept : c.special), before) << c.what << ": still as it was";
    }
  }
  // An earlier copy is kept, the new one numbered; two files set aside give two lines.
  fs::remove_all(settings_dir());
  write_settings("last.json", "{not json");
  write_settings("last.json.bad", "older");
  write_settings("profiles.json", "[1, 2]");
  std::string win = open_window(interp, std::string("."));
  SyncApp* app = sync_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(
      text_of(app->status),
      "profiles.json could not be read (not a JSON object); it was kept as profiles.json.bad and the "
      "defaults "
      "are in use\nlast.json could not be read (not valid JSON); it was kept as last.json.bad.1 and the "
      "defaults are in use");
  EXPECT_EQ(testing::slurp(settings_dir() / "last.json.bad"), "older");
  EXPECT_EQ(testing::slurp(settings_dir() / "last.json.bad.1"), "{not json");
  app->_on_close();
  flush();
}

// A start file that reads but holds a value of the wrong kind (which the window drops, and its
// next save with it) is copied beside as it is and told as the unreadable ones are; the file stays
// until the close writes it again as Python reads it. "last.json" is looked at also when a profile
// is applied at the start, so that a damaged one is told then rather than moved aside in silence.
TEST_F(SyncWindowTest, StartFilesWithValuesOfTheWrongKindAreCopiedAndTold) {
  struct Case {
    const char* file;
    std::string content;
    std::string told;  // the key, or the whole clause in parentheses; empty: nothing told
  };
  const std::string profile =
      R"({"name": "A", "mode": "update", "pairs": [], "auto": {"enabled": false, "minutes": "15", "mode": "queued"}})";
  const Case cases[] = {
      {"last.json", R"({"mode": 5})", "mode"},
      {"last.json", R"({"mode": "sideways", "pairs": []})", "mode"},
      {"last.json", R"({"pairs": 5})", "pairs"},
      {"last.json", R"({"pairs": [1]})", "pairs"},
      {"last.json", R"({"pairs": [{"left": 3, "right": "/r"}]})", "pairs"},
      {"last.json", R"({"excludes": "*.tmp"})", "excludes"},
      {"last.json", R"({"excludes": ["*.tmp", 7]})", "excludes"},
      {"last.json", R"({"mode": "twoway", "pairs": [{"left": "/l"}], "excludes": []})", ""},
      {"last.json", R"({"pairs": null, "excludes": []})", ""},
      {"profiles.json", R"({"current": 5, "profiles": []})", "current"},
      {"profiles.json", R"({"geometry": [800, 600], "profiles": []})", "geometry"},
      {"profiles.json", R"({"profiles": [{"name": "A", "pairs": 5}]})", "pairs"},
      {"profiles.json", R"({"profiles": [{"name": "A", "auto": []}]})", "auto"},
      {"profiles.json", R"({"profiles": [{"name": "A", "auto": {"enabled": "yes"}}]})", "enabled"},
      {"profiles.json", R"({"profiles": [{"name": ["A"]}]})", "name"},
      {"profiles.json", R"({"current": "", "geometry": "", "profiles": [)" + profile + "]}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    fs::remove_all(settings_dir());
    write_settings(c.file, c.content);
    const fs::path file = settings_dir() / c.file;
    std::string win = open_window(interp, std::string("."));
    SyncApp* app = sync_app_of(interp, win);
    ASSERT_NE(app, nullptr);
    if (c.told.empty()) {
      EXPECT_EQ(text_of(app->status).find("could not be read"), std::string::npos) << text_of(app->status);
      EXPECT_FALSE(fs::exists(file.string() + ".bad"));
    } else {
      EXPECT_EQ(text_of(app->status), std::string(c.file) + " could not be read (the value of \"" + c.told +
                                          "\" cannot be used); it was kept as " + c.file +
                                          ".bad and the defaults are in use");
      EXPECT_EQ(testing::slurp(file.string() + ".bad"), c.content);
      EXPECT_EQ(testing::slurp(file), c.content) << "left for the close to write";
    }
    app->_on_close();
    flush();
    const auto r =
        testing::run({"python3", "-c", "import json, sys\nprint(type(json.load(open(sys.argv[1]))).__name__)",
                      file.string()});
    EXPECT_EQ(r.out, "dict\n") << r.err_tail;
    if (!c.told.empty()) EXPECT_EQ(testing::slurp(file.string() + ".bad"), c.content);
  }
  // A damaged "last.json" beside a profile that the start applies.
  fs::remove_all(settings_dir());
  write_settings("profiles.json", R"({"current": "A", "profiles": [)" + profile + "]}");
  write_settings("last.json", "{\"pairs\": [");
  std::string win = open_window(interp, std::string("."));
  SyncApp* app = sync_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->profile_var.get(), "A");
  EXPECT_EQ(app->mode_var.get(), "update");
  EXPECT_EQ(text_of(app->status),
            "last.json could not be read (not valid JSON); it was kept as last.json.bad and the defaults are "
            "in use");
  EXPECT_EQ(testing::slurp(settings_dir() / "last.json.bad"), "{\"pairs\": [");
  app->_on_close();
  flush();
}

TEST_F(SyncWindowTest, CompareButtonFillsTheResultsList) {
  TempDir trees;
  fs::path L = trees / "L", R = trees / "R";
  const double t = 1700000000.0;
  put(L / "a" / "new.txt", "n", t);
  put(L / "same.txt", "s", t);
  put(R / "same.txt", "s", t);
  put(R / "old.txt", "o", t);
  put(L / "changed.txt", "longer", t + 100);
  put(R / "changed.txt", "short", t);
  std::string win = open_window(interp);
  SyncApp* app = sync_app_of(interp, win);
  app->pairs[0]->left->set(L.string());
  app->pairs[0]->right->set(R.string());
  press(win, "Compare");
  EXPECT_EQ(text_of(app->status), "Comparing\u2026");
  ASSERT_TRUE(interp.run_until([&] { return !app->busy; }, 20s));
  EXPECT_EQ(text_of(app->status), "Done: 4 files compared, 3 actions planned.");
  std::vector<std::string> rows = interp.call_list({app->tree, "children", ""});
  ASSERT_EQ(rows.size(), 3u);  // the equal file is not listed
  const std::tuple<const char*, const char*, const char*, const char*> want[] = {
      {"a/new.txt", "\u2192  copy to right", "cat_left_only", "odd"},
      {"changed.txt", "\u2192  copy to right", "cat_left_newer", "even"},
      {"old.txt", "\u2192  delete right", "del", "odd"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto [name, action, colour, stripe] = want[i];
    EXPECT_EQ(get({app->tree, "item", rows[i], "-text"}), name);
    EXPECT_EQ(get({app->tree, "set", rows[i], "act"}), action);
    EXPECT_EQ(interp.call_list({app->tree, "item", rows[i], "-tags"}),
              (std::vector<std::string>{colour, stripe}));
  }
  // Every file row shows in the tool's font, rows to delete too.
  std::set<std::string> fonts;
  for (const std::string& row : rows) {
    std::string font;
    for (const std::string& tag : interp.call_list({app->tree, "item", row, "-tags"})) {
      font = get({app->tree, "tag", "configure", tag, "-font"});
      if (!font.empty()) break;
    }
    ASSERT_FALSE(font.empty()) << get({app->tree, "item", row, "-text"});
    fonts.insert(get({"font", "actual", font}));
  }
  EXPECT_EQ(fonts.size(), 1u);
  EXPECT_EQ(text_of(app->count_lbl), "3 actions \u00b7 1 deletions \u00b7 7 B to transfer");
  EXPECT_EQ(get({app->tree, "heading", "#0", "-text"}), "File \u25b2");
  EXPECT_TRUE(fs::exists(settings_dir() / "last.json"));

  // Double-click on a file row cycles its action and its colour follows.
  get({app->tree, "focus", rows[2]});
  interp.update();
  std::vector<std::string> box = interp.call_list({app->tree, "bbox", rows[2], "#0"});
  ASSERT_EQ(box.size(), 4u);
  int cx = std::stoi(box[0]) + 5, cy = std::stoi(box[1]) + std::stoi(box[3]) / 2;
  const char* cycle[] = {"del_l", "none", "l2r", "r2l", "del_r"};
  for (const char* code : cycle) {
    app->_cycle_action(cx, cy);
    EXPECT_EQ(get({app->tree, "set", rows[2], "act"}), lookup(ACTION_LABEL, code));
    std::string colour = interp.call_list({app->tree, "item", rows[2], "-tags"})[0];
    EXPECT_EQ(colour,
              (std::string(code) == "del_r" || std::string(code) == "del_l") ? "del" : "cat_right_only");
  }

  // Sorting by the same column twice reverses it.
  app->_sort("name");
  EXPECT_EQ(get({app->tree, "heading", "#0", "-text"}), "File \u25be");
  rows = interp.call_list({app->tree, "children", ""});
  EXPECT_EQ(get({app->tree, "item", rows[0], "-text"}), "old.txt");
  app->_sort("cat");
  EXPECT_EQ(get({app->tree, "heading", "cat", "-text"}), "Status \u25b2");
  EXPECT_EQ(get({app->tree, "heading", "#0", "-text"}), "File");
}

// Nothing of Tk's light defaults shows on the dark window: no classic widget of the window or of its
// exclude editor and question box draws a light ring round itself while it has no focus, and the
// scroll bars' edges (the theme's bevels) are dark in every state.
TEST_F(SyncWindowTest, NothingLightShowsOnTheDarkWindow) {
  std::string win = open_window(interp);
  SyncApp* app = sync_app_of(interp, win);
  auto light = [&](const std::string& colour) {
    std::vector<std::string> rgb = interp.call_list({"winfo", "rgb", win, colour});
    const double y = 0.2126 * std::stoi(rgb.at(0)) + 0.7152 * std::stoi(rgb.at(1)) + 0.0722 * std::stoi(rgb.at(2));
    return y / 65535.0 > 0.5;
  };
  auto rings = [&](const std::string& top) {
    std::vector<std::string> out;
    for (std::vector<std::string> todo{top}; !todo.empty();) {
      const std::string w = todo.back();
      todo.pop_back();
      for (const std::string& c : interp.call_list({"winfo", "children", w}))
        todo.push_back(c);
      int thickness = 0;
      try {
        thickness = std::stoi(get({w, "cget", "-highlightthickness"}));
      } catch (const std::exception&) {
        continue;  // a themed widget: no ring of its own
      }
      if (thickness > 0 && light(get({w, "cget", "-highlightbackground"})))
        out.push_back(w + " (" + get({"winfo", "class", w}) + ")");
    }
    return out;
  };
  interp.update();
  EXPECT_EQ(rings(win), std::vector<std::string>{});
  app->_open_excludes();
  interp.update();
  EXPECT_EQ(rings(win), std::vector<std::string>{});
  get({"destroy", get({"winfo", "toplevel", find_text(win, "NEVER SYNCED").at(0)})});
  // The one-line question of "New" profile, answered with Cancel once it is up.
  std::vector<std::string> seen;
  interp.after(50, [&] {
    for (const std::string& c : interp.call_list({"winfo", "children", win})) {
      if (get({"winfo", "class", c}) != "Toplevel") continue;
      seen = rings(c);
      seen.push_back("checked");
      get({"destroy", c});
    }
  });
  app->_ask_string("QOR Sync", "Profile name:");
  EXPECT_EQ(seen, std::vector<std::string>{"checked"});
  const std::string bar = SyncApp::style("Vertical.TScrollbar");
  for (const char* option : {"-background", "-troughcolor", "-bordercolor", "-lightcolor", "-darkcolor"}) {
    for (const char* state : {"", "active", "pressed"}) {
      const std::string colour = *state ? get({"ttk::style", "lookup", bar, option, tk::Obj::list({state})})
                                        : get({"ttk::style", "lookup", bar, option});
      ASSERT_FALSE(colour.empty()) << option << " " << state;
      EXPECT_FALSE(light(colour)) << option << " " << state << ": " << colour;
    }
  }
}

// The stand-alone program: its window (told apart from other tests' windows by its class) appears,
// and closing it saves the settings and ends it.
TEST_F(SyncWindowTest, StandAloneProgramOpensAndClosesCleanly) {
  platform::ProcessSpec spec;
  spec.argv = {(qor::test::binary_dir() / "qorsync").string()};
  spec.timeout = 60s;
  platform::ChildProcess program(spec);
  ASSERT_TRUE(program.started()) << program.error();
  // Windows of other tests come and go on the same display, and xdotool gives up when one vanishes
  // under its search: search again.
  platform::ProcessResult found;
  for (int attempt = 0; attempt < 50; ++attempt) {
    found = testing::run({"xdotool", "search", "--sync", "--class", "^QorSync$"});
    if (!found.started) GTEST_SKIP() << "xdotool is missing: " << found.error;
    if (found.exit_code == 0) break;
  }
  ASSERT_EQ(found.exit_code, 0) << found.err_tail;
  ASSERT_TRUE(qor::test::send_close_request(std::stoul(found.out)));
  platform::ProcessResult r = program.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  auto last = text::json_loads(testing::slurp(settings_dir() / "last.json"));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)["mode"], "mirror");
  EXPECT_EQ((*last)["excludes"].size(), 15u);
  auto profiles = text::json_loads(testing::slurp(settings_dir() / "profiles.json"));
  ASSERT_TRUE(profiles.has_value());
  EXPECT_EQ((*profiles)["geometry"].get<std::string>().rfind("1000x680", 0), 0u) << (*profiles)["geometry"];
}

TEST(SyncDpi, ScalingHelpers) {
  struct Case {
    double dpi;
    std::vector<std::pair<double, int>> px_cases;
    std::vector<std::pair<const char*, const char*>> geometry;
  };
  const Case cases[] = {
      {144,
       {{3, 4}, {5, 8}, {165, 248}, {-3, -4}, {4.5, 7}, {340, 510}},
       {{"1000x680", "1500x1020"},
        {"560x540+100+50", "840x810+100+50"},
        {"800x600-0+0", "1200x900-0+0"},
        {"+800x600", "1200x900"},
        {"800x600+-5+-5", "1200x900+-5+-5"},
        {"800 x 600", "1200x900"},
        {"+100+50", "+100+50"},
        {"800X600", "800X600"},
        {"800x600x2", "800x600x2"},
        {"800x-600", "800x-600"},
        {"=800x600", "=800x600"},
        {"x600", "x600"},
        {"", ""}}},
      {120, {{2, 2}, {10, 12}, {150, 188}, {12.5, 16}}, {{"1000x680", "1250x850"}}},
      {168, {{150, 262}, {340, 595}}, {}},
      {72, {{150, 150}}, {{"bad", "bad"}, {"1000x680", "1000x680"}}},
  };
  for (const Case& c : cases) {
    set_dpi(nullptr, c.dpi);
    EXPECT_EQ(DPI_SCALE, std::max(1.0, c.dpi / 96.0));
    for (auto [n, want] : c.px_cases)
      EXPECT_EQ(px(n), want) << c.dpi << " dpi, " << n;
    for (auto [in, want] : c.geometry)
      EXPECT_EQ(scale_geometry(in), want) << c.dpi << " dpi, " << in;
  }
  DPI_SCALE = 1.0;
}

// The window reads its density from the display and sizes itself by it.
TEST_F(SyncWindowTest, WindowFollowsTheDisplayDensity) {
  interp.call({"tk", "scaling", 2.0});  // what a 144 dpi screen gives Tk
  std::string win = open_window(interp, std::string("."));
  SyncApp* app = sync_app_of(interp, win);
  EXPECT_EQ(DPI_SCALE, 1.5);
  EXPECT_NEAR(std::stod(get({"tk", "scaling"})), 2.0, 0.01);
  int sum = 0;
  for (const char* id : {"#0", "left", "act", "right", "cat"})
    sum += std::stoi(get({app->tree, "column", id, "-width"}));
  EXPECT_EQ(sum, px(340) + 2 * px(165) + px(150) + px(120));
  EXPECT_EQ(get({app->tree, "column", "act", "-width"}), "225");
  EXPECT_EQ(get({"ttk::style", "configure", SyncApp::style("Treeview"), "-rowheight"}), "45");
  interp.update();
  int screen = std::stoi(get({"winfo", "screenwidth", win}));
  EXPECT_EQ(std::stoi(get({"winfo", "width", win})), std::min(1500, screen));
  DPI_SCALE = 1.0;
}

// The factor read from real screens whose millimetre size makes Tk's measure a little off their DPI:
// exact all the same, so the window opens at its size times the factor.
class SyncWindowAtDpi : public SyncWindowTest,
                        public ::testing::WithParamInterface<qor::test::TestScreen> {
 protected:
  SyncWindowAtDpi() : SyncWindowTest(GetParam().dpi, GetParam().size) {}
};

TEST_P(SyncWindowAtDpi, OpensAtItsSizeTimesTheExactFactor) {
  const int dpi = GetParam().dpi;
  std::string win = open_window(interp, std::string("."));
  EXPECT_EQ(DPI_SCALE, dpi / 96.0);
  EXPECT_EQ(px(1), dpi >= 144 ? 2 : 1);
  interp.update();
  EXPECT_EQ(std::stoi(get({"winfo", "width", win})), 1000 * dpi / 96);
  EXPECT_EQ(std::stoi(get({"winfo", "height", win})), 680 * dpi / 96);
  get({"destroy", win});
  DPI_SCALE = 1.0;
}

INSTANTIATE_TEST_SUITE_P(Screens, SyncWindowAtDpi, ::testing::ValuesIn(qor::test::DPI_SCREENS));

// At its start-up size on 1920x1080 screens at 96 and 144 DPI, the window shows every label and
// button whole: the hint, the automatic-mode box and its cells among them.
class SyncWindowLayout : public SyncWindowTest, public ::testing::WithParamInterface<int> {
 protected:
  SyncWindowLayout() : SyncWindowTest(GetParam()) {}
};

TEST_P(SyncWindowLayout, EveryLabelAndButtonIsWholeAtTheStartUpSize) {
  std::string win = open_window(interp, std::string("."));
  interp.update();
  EXPECT_EQ(std::stoi(get({"winfo", "width", win})), 1000 * GetParam() / 96);
  EXPECT_EQ(ui::testing::cut_widgets(interp, win), std::vector<ui::testing::CutWidget>{});
  get({"destroy", win});
  DPI_SCALE = 1.0;
}

// The widgets below `top` that are meant to show (a geometry manager holds them) but do not, or not
// wholly inside the window: squeezed off it, or placed past its edges.
std::vector<std::string> out_of_reach(tk::Interp& interp, const std::string& top) {
  interp.update();
  auto num = [&](const char* what, const std::string& w) { return std::stoi(interp.call({"winfo", what, w})); };
  const int x0 = num("rootx", top), y0 = num("rooty", top);
  const int x1 = x0 + num("width", top), y1 = y0 + num("height", top);
  std::vector<std::string> out;
  for (std::vector<std::string> todo = interp.call_list({"winfo", "children", top}); !todo.empty();) {
    const std::string w = todo.back();
    todo.pop_back();
    if (interp.call({"winfo", "toplevel", w}) != top || interp.call({"winfo", "manager", w}).empty()) continue;
    for (const std::string& c : interp.call_list({"winfo", "children", w}))
      todo.push_back(c);
    const int x = num("rootx", w), y = num("rooty", w);
    if (interp.call({"winfo", "viewable", w}) != "1" || x < x0 || y < y0 || x + num("width", w) > x1 ||
        y + num("height", w) > y1)
      out.push_back(w + " (" + interp.call({"winfo", "class", w}) + ")");
  }
  return out;
}

// With Auto ticked, at the start-up size and at the window's least size: every label, button and box
// shows whole (the automatic-mode box too, beside the automatic status) and every control lies inside
// the window, "Synchronise" and the status line included. A smaller size, asked for or remembered
// from an earlier start, gives the least one; a remembered size larger than the screen is kept within it.
TEST_P(SyncWindowLayout, EveryControlStaysWholeAndInsideAtTheLeastSize) {
  write_settings("profiles.json", R"({"profiles": [], "geometry": "640x400+0+0"})");
  std::string win = open_window(interp, std::string("."));
  SyncApp* app = sync_app_of(interp, win);
  interp.update();
  auto least = [&] {
    const std::vector<std::string> wh = interp.call_list({"wm", "minsize", win});
    return std::pair{std::stoi(wh.at(0)), std::stoi(wh.at(1))};
  };
  EXPECT_GT(least().first, 640);
  EXPECT_GT(least().second, 400);
  EXPECT_EQ(std::stoi(get({"winfo", "width", win})), least().first);
  EXPECT_EQ(std::stoi(get({"winfo", "height", win})), least().second);

  get({"wm", "geometry", win, scale_geometry("1000x680")});
  get({app->auto_chk, "invoke"});
  interp.update();
  ASSERT_EQ(text_of(app->auto_status).rfind("\u25cf AUTO ON", 0), 0u) << text_of(app->auto_status);
  const auto [min_w, min_h] = least();
  EXPECT_EQ(ui::testing::cut_widgets(interp, win), std::vector<ui::testing::CutWidget>{});
  EXPECT_EQ(out_of_reach(interp, win), std::vector<std::string>{});
  for (const char* size : {"300x200", "1x1"}) {
    SCOPED_TRACE(size);
    get({"wm", "geometry", win, size});
    interp.update();
    EXPECT_EQ(std::stoi(get({"winfo", "width", win})), min_w);
    EXPECT_EQ(std::stoi(get({"winfo", "height", win})), min_h);
    EXPECT_EQ(ui::testing::cut_widgets(interp, win), std::vector<ui::testing::CutWidget>{});
    EXPECT_EQ(out_of_reach(interp, win), std::vector<std::string>{});
  }
  // The least size leaves the list rows to show files in, and its width is that of the start-up
  // size or less.
  EXPECT_LE(min_w, px(1000));
  EXPECT_GE(std::stoi(get({"winfo", "height", app->tree})), 4 * px(30));
  // A second pair row makes the least size taller by the row.
  const int card = std::stoi(get({"winfo", "reqheight", app->pairs[0]->frame}));
  app->_add_pair();
  interp.update();
  interp.update();
  EXPECT_EQ(std::stoi(interp.call_list({"wm", "minsize", win}).at(1)), min_h + card + 6);
  EXPECT_EQ(out_of_reach(interp, win), std::vector<std::string>{});
  get({"destroy", win});

  // A remembered size larger than the screen opens within it.
  write_settings("profiles.json", R"({"profiles": [], "geometry": "4000x3000+0+0"})");
  win = open_window(interp, std::string("."));
  interp.update();
  EXPECT_LE(std::stoi(get({"winfo", "width", win})), std::stoi(get({"winfo", "screenwidth", win})));
  EXPECT_LE(std::stoi(get({"winfo", "height", win})), std::stoi(get({"winfo", "screenheight", win})));
  get({"destroy", win});
  DPI_SCALE = 1.0;
}

INSTANTIATE_TEST_SUITE_P(Dpi, SyncWindowLayout, ::testing::Values(96, 144));

TEST(SyncTheme, CategoryColours) {
  EXPECT_STREQ(lookup(CAT_COLORS, "equal"), FG_DIM);
  EXPECT_EQ(lookup(CAT_COLORS, "nothing"), nullptr);
}

}  // namespace
}  // namespace qorsync
