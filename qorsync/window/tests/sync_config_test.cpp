// The configuration files, the profile commands, the exclude editor and the history window.
// Python's json module is the oracle of the written bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "qorsync/window/tests/window_fixture.h"
#include "testing/small_disk.h"

namespace qorsync {
namespace {

using qor::test::TempDir;
using testing::put;
using testing::run;
using testing::slurp;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class SyncConfigTest : public testing::WindowTest {
 protected:
  // What python3's json.dumps(json.load(f), indent=2) writes for the file.
  std::string python_form(const fs::path& file) {
    auto r =
        run({"python3", "-c",
             "import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), "
             "indent=2))",
             file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
    return r.out;
  }
  // The last Text widget below `w`, depth first ("" when there is none).
  std::string text_widget_in(const std::string& w) {
    std::string txt;
    for (const std::string& c : list({"winfo", "children", w})) {
      if (get({"winfo", "class", c}) == "Text") txt = c;
      if (std::string below = text_widget_in(c); !below.empty()) txt = below;
    }
    return txt;
  }
  TempDir trees;
};

TEST_F(SyncConfigTest, FilesAreWrittenAsPythonWritesThem) {
  open_hosted();
  set_pairs({{"  /m\u00fcsic ", ""}, {"  ", " "}, {"/a", "/b\U0001F600"}, {"/a", "/b\U0001F600"}});
  app->mode_var.set("twoway");
  fs::path saved = trees / "qorsync-config.json";
  ASSERT_TRUE(app->_save(saved.string(), false));
  EXPECT_EQ(text_of(app->status), "Config saved: " + saved.string());
  std::string bytes = slurp(saved);
  EXPECT_EQ(bytes, python_form(saved));
  EXPECT_NE(bytes.back(), '\n');
  EXPECT_NE(bytes.find("\\u00fc"), std::string::npos);
  EXPECT_NE(bytes.find("\\ud83d\\ude00"), std::string::npos);
  auto j = text::json_loads(bytes);
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ((*j)["mode"], "twoway");
  ASSERT_EQ((*j)["pairs"].size(), 3u);  // the blank row is left out, repeats stay
  EXPECT_EQ((*j)["pairs"][0]["left"], "  /m\u00fcsic ");
  EXPECT_EQ((*j)["excludes"].size(), 15u);

  // Loading it back into a window with three rows gives exactly those rows.
  app->_add_pair("x", "y");
  app->mode_var.set("mirror");
  app->_load(saved.string(), false);
  EXPECT_EQ(text_of(app->status), "Config loaded: " + saved.string());
  ASSERT_EQ(app->pairs.size(), 3u);
  EXPECT_EQ(app->pairs[0]->left->get(), "  /m\u00fcsic ");
  EXPECT_EQ(app->pairs[2]->right->get(), "/b\U0001F600");
  EXPECT_EQ(app->mode_var.get(), "twoway");

  // A failed save says so, with the sentence of every failed save; a silent one does not.
  answer_boxes({"ok"});
  EXPECT_FALSE(app->_save((trees / "no" / "such" / "dir.json").string(), false));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message, "dir.json could not be saved (no such file or directory)");
  EXPECT_FALSE(app->_save((trees / "no" / "x.json").string(), true));
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(SyncConfigTest, AppliedValuesAreChecked) {
  open_hosted();
  struct Case {
    const char* json;
    std::string mode;
    std::size_t rows, excludes;
  };
  const Case cases[] = {
      {R"({"mode": "Mirror", "pairs": [{"left": "/l"}], "excludes": []})", "update", 1, 0},
      {R"({"pairs": [{"left": "/a", "right": "/b"}, {"left": "/c", "right": "/d"}], "excludes": "x"})",
       "mirror", 2, 15},
      {R"({"mode": "twoway", "pairs": "not a list"})", "twoway", 1, 15},
      {R"({"mode": "update", "pairs": [5, {"right": 7}], "excludes": ["a", 3, "a"]})", "update", 1, 3},
  };
  for (const Case& c : cases) {
    app->mode_var.set("update");
    app->exclude_patterns = default_excludes();
    set_pairs({{"1", "1"}, {"2", "2"}, {"3", "3"}});
    app->_apply_config(*text::json_loads(c.json));
    EXPECT_EQ(app->mode_var.get(), c.mode) << c.json;
    EXPECT_EQ(app->pairs.size(), c.rows) << c.json;
    EXPECT_EQ(app->exclude_patterns.size(), c.excludes) << c.json;
  }
  EXPECT_EQ(app->pairs[0]->right->get(), "7");
  EXPECT_EQ(app->exclude_patterns[1], "3");

  // A file that cannot be used changes nothing; the load the user asked for says so.
  for (const char* bad : {"\xEF\xBB\xBF{\"mode\": \"twoway\"}", "[1, 2]", "{broken"}) {
    put(trees / "bad.json", bad);
    app->_load((trees / "bad.json").string(), true);
    EXPECT_EQ(app->mode_var.get(), "update") << bad;
  }
  // What the dialog can pick besides files is refused at once: a pipe no one writes to, an endless
  // device, a folder, a sparse file over the limit.
  ASSERT_EQ(::mkfifo((trees / "pipe.json").c_str(), 0600), 0);
  fs::create_directory(trees / "folder.json");
  put(trees / "sparse.json", "{");
  fs::resize_file(trees / "sparse.json", platform::kSettingsFileLimit + 1);
  put(trees / "list.json", "[1, 2]");
  // Each box says why, in the words of a sentence of its own.
  const std::pair<fs::path, const char*> picked[] = {
      {trees / "pipe.json", " cannot be read (it is a pipe, not a regular file)."},
      {"/dev/zero", " cannot be read (it is a device, not a regular file)."},
      {trees / "folder.json", " cannot be read (it is a folder, not a regular file)."},
      {trees / "sparse.json", " cannot be read (it is larger than 8 MB)."},
      {trees / "list.json", " is not a QOR Sync config."},
  };
  for (const auto& [path, why] : picked) {
    get({"proc", "tk_getOpenFile", "args", tk::Obj::list({"return", path.string()})});
    boxes.clear();
    answer_boxes({"ok"});
    app->_load();
    ASSERT_EQ(boxes.size(), 1u) << path;
    EXPECT_EQ(boxes[0].message, "Load failed: " + path.string() + why);
    EXPECT_EQ(app->mode_var.get(), "update") << path;
  }
}

// Under "All files" the Save and Load dialogs list every file of a folder, names without a dot too:
// each filter's patterns go through Tcl's glob as Tk's file dialog puts them.
TEST_F(SyncConfigTest, AllFilesInTheConfigDialogsListsNamesWithoutADot) {
  open_hosted();
  for (const char* n : {"README", "notes.txt", "pairs.json"})
    put(trees / n, "{}");
  get({"set", "::qor_asked", ""});
  for (const char* d : {"tk_getSaveFile", "tk_getOpenFile"})
    get({"proc", d, "args", "lappend ::qor_asked $args; return {}"});
  get({"proc", "qor_listed", tk::Obj::list({"dir", "patterns"}),
       "lsort [glob -nocomplain -tails -types f -directory $dir -- {*}$patterns]"});
  app->_save_as();
  app->_load();
  const std::vector<std::string> asked = list({"set", "::qor_asked"});
  ASSERT_EQ(asked.size(), 2u);
  for (const std::string& args : asked) {
    SCOPED_TRACE(args);
    std::vector<std::string> shown;
    for (const std::string& type : list({"dict", "get", args, "-filetypes"}))
      shown.push_back(get({"lindex", type, 0}) + ": " +
                      get({"qor_listed", trees.path().string(), get({"lindex", type, 1})}));
    EXPECT_EQ(shown, (std::vector<std::string>{"QOR Sync config: pairs.json",
                                               "All files: README notes.txt pairs.json"}));
  }
}

TEST_F(SyncConfigTest, ProfilesFileKeepsWhatItDoesNotKnow) {
  fs::create_directories(testing::settings_dir());
  put(testing::settings_dir() / "profiles.json",
      R"({"profiles": [{"name": "Work", "extra": {"keep": 1}, "mode": "update",
          "pairs": [{"left": "/l", "right": "/r"}], "auto": {"enabled": false, "minutes": 5000}}],
          "current": "Work", "geometry": "1100x600+10+20", "future": true})");
  open_hosted();
  EXPECT_EQ(app->auto_min_var.get(), "5000");
  EXPECT_EQ(app->_auto_minutes(), 1440);
  EXPECT_EQ(get({"wm", "geometry", win}).rfind("1100x600", 0), 0u);
  app->_save_profiles();
  fs::path file = testing::settings_dir() / "profiles.json";
  std::string bytes = slurp(file);
  EXPECT_EQ(bytes, python_form(file));
  auto j = text::json_loads(bytes);
  ASSERT_TRUE(j.has_value());
  std::vector<std::string> keys;
  for (auto it = j->begin(); it != j->end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"current", "geometry", "profiles"}));
  EXPECT_EQ((*j)["profiles"][0]["extra"]["keep"], 1);
  EXPECT_EQ((*j)["current"], "Work");

  // Save onto the selected profile keeps its keys where they stand and adds new ones at the end.
  app->mode_var.set("twoway");
  click_text(win, "Save");
  EXPECT_EQ(text_of(app->status), "Profile \"Work\" saved (1 pairs).");
  j = testing::read_settings("profiles.json");
  keys.clear();
  for (auto it = (*j)["profiles"][0].begin(); it != (*j)["profiles"][0].end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "extra", "mode", "pairs", "auto", "excludes"}));
  EXPECT_EQ((*j)["profiles"][0]["mode"], "twoway");
  EXPECT_EQ((*j)["profiles"][0]["auto"]["minutes"], 1440);
}

TEST_F(SyncConfigTest, UnreadableProfilesAreKeptAside) {
  const char* bad[] = {"\xEF\xBB\xBF{\"profiles\": []}", "{\"profiles\": [{\"name\": \"A\"}, 7]}",
                       "{\"profiles\": {", "\"text\""};
  for (const char* content : bad) {
    fs::remove_all(testing::settings_dir());
    fs::create_directories(testing::settings_dir());
    put(testing::settings_dir() / "profiles.json", content);
    open_hosted();
    app->_save_profiles();
    EXPECT_EQ(slurp(testing::settings_dir() / "profiles.json.bad"), content);
    EXPECT_TRUE(testing::read_settings("profiles.json").has_value());
    interp.call({"destroy", win});
    flush();
  }
}

// The profiles file, damaged and left as it was at the start (every name of its copies taken), is
// the only copy of the profiles: "Save config…" picked onto it says so in one line and leaves it
// byte for byte, as cmp sees it; the status line keeps no word of a save.
TEST_F(SyncConfigTest, SaveConfigNeverWritesOverAStartFileLeftAsItWas) {
  const fs::path profiles = testing::settings_dir() / "profiles.json";
  fs::create_directories(profiles.parent_path());
  put(profiles, "{\"profiles\": [");
  put(trees / "original", "{\"profiles\": [");
  for (int n = 0; n <= 999; ++n)
    put(profiles.string() + ".bad" + (n ? "." + std::to_string(n) : ""), "");
  open_hosted();
  answer_boxes({"ok"});
  EXPECT_FALSE(app->_save(profiles.string(), false));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message, "profiles.json could not be saved (it is a file the program could not use as it "
                              "started, and no copy of it can be kept: every name up to '" +
                                  profiles.string() + ".bad.999' is taken)");
  EXPECT_EQ(run({"cmp", profiles.string(), (trees / "original").string()}).exit_code, 0);
  EXPECT_EQ(text_of(app->status).find("Config saved"), std::string::npos);
}

TEST_F(SyncConfigTest, ProfileCommandsAndAnInternalName) {
  open_hosted();
  set_pairs({{"/l", "/r"}});
  // New: asks a name, selects it, clears the rows.
  bool named = false;
  answer_name("  __manual__  ", &named);
  click_text(win, "New");
  ASSERT_TRUE(named);
  EXPECT_EQ(app->profile_var.get(), "__manual__");
  EXPECT_EQ(text_of(app->status), "Profile \"__manual__\" created. Add pairs and click Save.");
  ASSERT_EQ(app->pairs.size(), 1u);
  EXPECT_EQ(app->pairs[0]->left->get(), "");
  auto j = testing::read_settings("profiles.json");
  EXPECT_EQ((*j)["profiles"][0].dump(),
            R"({"name":"__manual__","mode":"mirror","pairs":[],"auto":{"enabled":false,"minutes":15}})");
  // The same name again is refused.
  named = false;
  answer_name("__manual__", &named);
  answer_boxes({"ok"});
  click_text(win, "New");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message, "A profile with that name already exists.");

  // Save with background auto: the manager gets a job of that name, kept apart from manual runs.
  set_pairs({{(trees / "L").string(), (trees / "R").string()}});
  app->auto_var.set_bool(true);
  app->auto_mode.set("queued");
  click_text(win, "Save");
  std::shared_ptr<AutoManager> mgr = _get_auto_manager(interp);
  ASSERT_NE(mgr->find("__manual__"), nullptr);
  EXPECT_TRUE(mgr->find("__manual__")->serialize);
  std::uint64_t token = mgr->begin_manual();
  mgr->end_manual(token + 1);  // another run's end does not end this one
  EXPECT_TRUE(mgr->is_syncing());
  mgr->end_manual(token);
  EXPECT_FALSE(mgr->is_syncing());
  EXPECT_EQ(text_of(app->auto_status), "\u25cf BG auto: 1 background profile(s)");

  // Delete asks, then removes the profile and its job.
  answer_boxes({"yes"});
  click_text(win, "Delete");
  EXPECT_EQ(boxes.back().message, "Delete profile \"__manual__\"?");
  EXPECT_EQ(text_of(app->status), "Profile \"__manual__\" deleted.");
  EXPECT_TRUE(app->profiles.empty());
  EXPECT_EQ(mgr->find("__manual__"), nullptr);
  EXPECT_EQ(app->profile_var.get(), "");
  EXPECT_FALSE(app->auto_var.get_bool());

  // Save with nothing selected and the dialog cancelled writes nothing.
  fs::remove(testing::settings_dir() / "profiles.json");
  named = false;
  answer_name(std::nullopt, &named);
  click_text(win, "Save");
  ASSERT_TRUE(named);
  EXPECT_FALSE(fs::exists(testing::settings_dir() / "profiles.json"));
}

TEST_F(SyncConfigTest, ExcludeEditorAndHistoryWindow) {
  fs::create_directories(testing::settings_dir());
  put(testing::settings_dir() / "profiles.json",
      R"({"profiles": [{"name": "P", "mode": "mirror", "pairs": []}], "current": "P"})");
  open_hosted();
  click_text(win, "Exclude\u2026");
  std::vector<std::string> heads = find_text(win, "NEVER SYNCED");
  ASSERT_EQ(heads.size(), 1u);
  std::string editor = get({"winfo", "toplevel", heads[0]});
  EXPECT_EQ(get({"wm", "title", editor}), "QOR Sync \u2014 exclude from sync");
  // Where the X server shows it: at its size, over the middle of the tool's window, as its boxes are.
  const auto expect_over_window = [&](const std::string& w, int width, int height) {
    interp.update();
    auto n = [&](const char* what, const std::string& x) { return std::stoi(get({"winfo", what, x})); };
    EXPECT_EQ(get({"winfo", "viewable", w}), "1") << w;
    EXPECT_EQ(n("width", w), width) << w;
    EXPECT_EQ(n("height", w), height) << w;
    EXPECT_LE(std::abs(n("rootx", w) + width / 2 - (n("rootx", win) + n("width", win) / 2)), 1) << w;
    EXPECT_LE(std::abs(n("rooty", w) + height / 2 - (n("rooty", win) + n("height", win) / 2)), 1) << w;
  };
  expect_over_window(editor, 560, 540);
  std::string txt = text_widget_in(editor);
  ASSERT_FALSE(txt.empty());
  EXPECT_EQ(get({txt, "get", "1.0", "end-1c"}).substr(0, 26), "System Volume Information\n");
  get({txt, "delete", "1.0", "end"});
  get({txt, "insert", "1.0", "  *.tmp  \n\nSystem Volume Information\n*.tmp\n   \n"});
  press_text(editor, "\u25b6  Save");
  EXPECT_FALSE(interp.window_exists(editor));
  EXPECT_EQ(app->exclude_patterns, (std::vector<std::string>{"*.tmp", "System Volume Information", "*.tmp"}));
  EXPECT_EQ(text_of(app->status), "3 exclude pattern(s) saved \u2014 they take effect on the next Compare.");
  EXPECT_EQ((*testing::read_settings("last.json"))["excludes"].size(), 3u);
  EXPECT_EQ((*testing::read_settings("profiles.json"))["profiles"][0]["excludes"].size(), 3u);
  // Reset then Cancel stores nothing.
  click_text(win, "Exclude\u2026");
  editor = get({"winfo", "toplevel", find_text(win, "NEVER SYNCED")[0]});
  press_text(editor, "Reset to defaults");
  press_text(editor, "Cancel");
  EXPECT_FALSE(interp.window_exists(editor));
  EXPECT_EQ(app->exclude_patterns.size(), 3u);

  // History: newest first; Clear empties it for every window of the root.
  std::shared_ptr<AutoManager> mgr = _get_auto_manager(interp);
  mgr->history = {};
  app->_set_auto_status("\u25cf AUTO ON \u2014 every 15 min (mirror)", ACCENT);  // something to click on
  EXPECT_EQ(get({"winfo", "viewable", app->auto_status}), "1");
  click(app->auto_status);
  std::vector<std::string> hist = find_text(win, "SYNC HISTORY");
  ASSERT_EQ(hist.size(), 1u);
  std::string hw = get({"winfo", "toplevel", hist[0]});
  expect_over_window(hw, 580, 520);
  txt = text_widget_in(hw);
  EXPECT_EQ(get({txt, "get", "1.0", "end-1c"}), "No syncs recorded yet.\n");
  press_text(hw, "Close");
  mgr->log("old", 1, 0);
  mgr->log("new (manual)", 3, 2);
  click(app->auto_status);
  hw = get({"winfo", "toplevel", find_text(win, "SYNC HISTORY")[0]});
  txt = text_widget_in(hw);
  std::string shown = get({txt, "get", "1.0", "end-1c"});
  EXPECT_EQ(shown, history_line(mgr->history[1]) + "\n" + history_line(mgr->history[0]) + "\n");
  EXPECT_NE(shown.find("new (manual)" + std::string(16, ' ') + "3 action(s)  \u00b7 2 error(s)"),
            std::string::npos);
  press_text(hw, "Clear history");
  EXPECT_TRUE(mgr->history.empty());
  EXPECT_FALSE(interp.window_exists(hw));
}

// Malformed wildcard sets in the exclude list, from each place a list comes from ("last.json", a
// profile with a background job, the exclude editor): the comparison runs to its end and leaves out
// just what Python's fnmatch says the patterns match.
TEST_F(SyncConfigTest, MalformedPatternsFromEverySourceStillCompare) {
  const std::vector<std::string> bad = {"[`-[!-:]", "[!",   "[",    "[]",    "[!]",  "[z-a]",  "[!z-a]x", "]",
                                        "[a-",      "*[!-", "[--]", "[!-]y", "[]-]", "[!]-a]", "[!-:]q"};
  const std::vector<std::string> names = {"keep.txt", "-", ":", "a",  "[",  "`",
                                          "x",        "y", "]", "b-", "[!", "q"};
  fs::path L = trees / "L", R = trees / "R";
  for (const std::string& n : names)
    put(L / n, n);
  fs::create_directories(R);
  std::string oracle_in;
  for (const std::string& p : bad)
    oracle_in += p + "\n";
  auto oracle = run({"python3", "-c",
                     "import fnmatch, sys\n"
                     "pats = [p.strip().strip('/').lower() for p in sys.argv[1].split('\\n') if p.strip()]\n"
                     "for n in sys.argv[2:]:\n"
                     "    if not any(fnmatch.fnmatchcase(n.lower(), p) for p in pats): print(n)\n",
                     oracle_in, "keep.txt", "-", ":", "a", "[", "`", "x", "y", "]", "b-", "[!", "q"});
  ASSERT_EQ(oracle.exit_code, 0) << oracle.err_tail;
  std::set<std::string> want;
  std::istringstream kept(oracle.out);
  for (std::string line; std::getline(kept, line);)
    want.insert(line);
  ASSERT_TRUE(want.count("keep.txt"));
  ASSERT_LT(want.size(), names.size());  // some patterns do match
  auto compared = [&] {
    compare_and_wait();
    EXPECT_EQ(text_of(app->status).rfind("Done: ", 0), 0u) << text_of(app->status);
    std::set<std::string> got;
    for (const PairPlan& p : app->entries_by_pair)
      for (const SyncEntry& e : p.entries)
        got.insert(e.rel);
    return got;
  };
  Json pairs = Json::array({Json{{"left", L.string()}, {"right", R.string()}}});

  fs::create_directories(testing::settings_dir());
  put(testing::settings_dir() / "last.json",
      Json{{"mode", "mirror"}, {"pairs", pairs}, {"excludes", bad}}.dump());
  open_hosted();
  EXPECT_EQ(app->exclude_patterns, bad);
  EXPECT_EQ(compared(), want);
  app->_on_close();
  app = nullptr;
  flush();

  AutoManager::ms_per_minute = 5;
  put(testing::settings_dir() / "profiles.json",
      Json{{"current", "P"},
           {"profiles",
            Json::array({Json{{"name", "P"},
                              {"mode", "mirror"},
                              {"pairs", pairs},
                              {"excludes", bad},
                              {"auto", {{"enabled", true}, {"minutes", 1}, {"mode", "background"}}}}})}}
          .dump());
  open_hosted();
  EXPECT_EQ(app->exclude_patterns, bad);
  std::shared_ptr<AutoManager> mgr = _get_auto_manager(interp);
  ASSERT_TRUE(wait_for([&] { return !mgr->history.empty(); }));
  EXPECT_EQ(mgr->history[0].errs, 0);
  EXPECT_EQ(compared(), want);
  EXPECT_EQ(testing::files_below(R), want);  // the background mirror copied the rest only
  for (const std::string& n : mgr->active_names())
    mgr->remove_job(n);
  ASSERT_TRUE(wait_for([&] { return mgr->running.empty(); }));
  AutoManager::ms_per_minute = 60000;

  app->exclude_patterns.clear();
  click_text(win, "Exclude\u2026");
  std::string editor = get({"winfo", "toplevel", find_text(win, "NEVER SYNCED").at(0)});
  const std::string txt = text_widget_in(editor);
  ASSERT_FALSE(txt.empty());
  get({txt, "delete", "1.0", "end"});
  get({txt, "insert", "1.0", oracle_in});
  press_text(editor, "\u25b6  Save");
  EXPECT_EQ(app->exclude_patterns, bad);
  EXPECT_EQ(compared(), want);
}

// With every write failing as on a full disk: the profile buttons and the exclude editor say which
// file could not be saved instead of "saved" or "created", the saves that Compare makes by itself
// say it in one box for a run of failures, and again once the files could be written in between.
TEST_F(SyncConfigTest, SavesThatFailSaySoOnceForEachRunOfFailures) {
  const fs::path L = trees / "L", R = trees / "R";
  put(L / "a.txt", "a");
  fs::create_directories(R);
  open_hosted();
  set_pairs({{L.string(), R.string()}});
  platform::testing::FileOps full = platform::testing::real_file_ops();
  full.write = [](int, const void*, unsigned long) -> long {
    errno = ENOSPC;
    return -1;
  };
  auto seam = std::make_unique<platform::testing::ScopedFileOps>(full);
  const std::string last = "last.json could not be saved (no space left on device)";
  const std::string prof = "profiles.json could not be saved (no space left on device)";

  get({app->profile_combo, "set", "Show A"});
  click_text(win, "Save");
  EXPECT_EQ(text_of(app->status), prof);
  bool named = false;
  answer_name("Show B", &named);
  click_text(win, "New");
  ASSERT_TRUE(named);
  EXPECT_EQ(text_of(app->status), prof);
  answer_boxes({"yes"});
  click_text(win, "Delete");
  EXPECT_EQ(text_of(app->status), prof);
  get({app->profile_combo, "set", "Show A"});
  set_pairs({{L.string(), R.string()}});

  click_text(win, "Exclude\u2026");
  const std::string editor = get({"winfo", "toplevel", find_text(win, "NEVER SYNCED").at(0)});
  press_text(editor, "\u25b6  Save");
  EXPECT_EQ(text_of(app->status), last + "\n" + prof);

  // Two comparisons, one box; the files written, then failing again: one box more.
  const std::size_t before = boxes.size();
  answer_boxes({"ok", "ok", "ok"});
  compare_and_wait();
  compare_and_wait();
  ASSERT_EQ(boxes.size(), before + 1);
  EXPECT_EQ(boxes.back().message, last + "\n" + prof);
  seam.reset();
  compare_and_wait();
  EXPECT_EQ(boxes.size(), before + 1);
  EXPECT_TRUE(testing::read_settings("last.json").has_value());
  seam = std::make_unique<platform::testing::ScopedFileOps>(full);
  compare_and_wait();
  ASSERT_EQ(boxes.size(), before + 2);
  EXPECT_EQ(boxes.back().message, last + "\n" + prof);
  // The close tells it whatever was told before.
  app->_on_close();
  app = nullptr;
  flush();
  ASSERT_EQ(boxes.size(), before + 3);
  EXPECT_EQ(boxes.back().message, last + "\n" + prof);
  EXPECT_FALSE(interp.window_exists(win));
}

TEST_F(SyncConfigTest, CloseWithAReadOnlySettingsFolderStillCloses) {
  open_hosted();
  set_pairs({{"/l", "/r"}});
  // Every write fails as on a full disk: the window says so in one box and closes all the same, and
  // old files stay whole.
  fs::create_directories(testing::settings_dir());
  put(testing::settings_dir() / "last.json", R"({"mode": "update"})");
  platform::testing::FileOps ops = platform::testing::real_file_ops();
  ops.write = [](int, const void*, unsigned long) -> long {
    errno = ENOSPC;
    return -1;
  };
  answer_boxes({"ok"});
  {
    platform::testing::ScopedFileOps full(ops);
    app->_on_close();
  }
  app = nullptr;
  flush();
  EXPECT_FALSE(interp.window_exists(win));
  EXPECT_EQ(slurp(testing::settings_dir() / "last.json"), R"({"mode": "update"})");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "QOR Sync");
  EXPECT_EQ(boxes[0].message,
            "last.json could not be saved (no space left on device)\n"
            "profiles.json could not be saved (no space left on device)");
}

// A small disk, made before the fixture's display (the server is a child of the test) starts.
struct SmallDiskFirst {
  TempDir disk_folder;
  qor::test::SmallDisk disk{disk_folder.path() / "disk", 1 << 20};
};

class SyncSaveOnAFullDisk : public SmallDiskFirst, public SyncConfigTest {
 protected:
  // Answers Tk's save dialog over the window once it shows: `path` typed into its field and its Save
  // pressed, then Yes to its question whether to replace the file there (`replaced` turns true; a
  // new file, with `replaced` null, is asked nothing).
  void answer_save_dialog(const std::string& path, bool* replaced) {
    interp.after(10, [this, path, replaced] {
      const std::string dialog = win + ".__tk_filedialog";
      if (!interp.window_exists(dialog) || get({"winfo", "ismapped", dialog}) != "1")
        return answer_save_dialog(path, replaced);
      get({dialog + ".contents.f2.ent", "delete", 0, "end"});
      get({dialog + ".contents.f2.ent", "insert", 0, path});
      // The question comes up inside the press.
      if (replaced) answer_yes(dialog + ".__tk__messagebox", replaced);
      get({dialog + ".contents.f2.ok", "invoke"});
    });
  }
  void answer_yes(const std::string& box, bool* answered) {
    interp.after(10, [this, box, answered] {
      if (!interp.window_exists(box) || get({"winfo", "ismapped", box}) != "1")
        return answer_yes(box, answered);
      get({box + ".yes", "invoke"});
      *answered = true;
    });
  }
};

// "Save config…" over a file of the user's that is not a configuration, on a full disk, with the
// user's Yes to replacing it: the box says the save failed and why, and the file is under its name
// as it was, nothing moved away and nothing left beside it (as Python reads and lists them).
TEST_F(SyncSaveOnAFullDisk, LeavesTheUsersFileAsItWas) {
  if (!disk.ready()) GTEST_SKIP() << disk.why_not();
  open_hosted();
  set_pairs({{"/l", "/r"}});
  const fs::path file = disk.path() / "qorsync-config.json";
  const std::string foreign = "Notes kept under the name the dialog offers.\n";
  put(file, foreign);
  disk.fill();
  bool replaced = false;
  answer_save_dialog(file.string(), &replaced);
  answer_boxes({"ok"});
  click_text(win, "Save config\u2026");
  EXPECT_TRUE(replaced) << "the dialog did not ask to replace the file";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "QOR Sync");
  EXPECT_EQ(boxes[0].message, "qorsync-config.json could not be saved (no space left on device)");
  EXPECT_NE(text_of(app->status), "Config saved: " + file.string());
  auto r = run({"python3", "-c",
                "import os, sys\nprint(open(sys.argv[1], encoding='utf-8').read() == sys.argv[2], "
                "sorted(os.listdir(os.path.dirname(sys.argv[1]))))",
                file.string(), foreign});
  EXPECT_EQ(r.out, "True ['filler', 'qorsync-config.json']\n") << r.err_tail;
}

// A "Save config…" that fails after one that worked: the status line says this one failed and why,
// in the box's words, and no longer that the earlier file was saved.
TEST_F(SyncSaveOnAFullDisk, AFailedSaveSaysSoOnTheStatusLine) {
  if (!disk.ready()) GTEST_SKIP() << disk.why_not();
  open_hosted();
  set_pairs({{"/l", "/r"}});
  const fs::path good = trees / "saved.json";
  answer_save_dialog(good.string(), nullptr);
  click_text(win, "Save config\u2026");
  EXPECT_EQ(text_of(app->status), "Config saved: " + good.string());
  auto saved =
      run({"python3", "-c", "import json, sys; print(json.load(open(sys.argv[1]))['pairs'])", good.string()});
  EXPECT_EQ(saved.out, "[{'left': '/l', 'right': '/r'}]\n") << saved.err_tail;

  disk.fill();
  const fs::path full = disk.path() / "qorsync-config.json";
  answer_save_dialog(full.string(), nullptr);
  answer_boxes({"ok"});
  click_text(win, "Save config\u2026");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message, "qorsync-config.json could not be saved (no space left on device)");
  EXPECT_EQ(text_of(app->status), boxes[0].message);
  auto listed =
      run({"python3", "-c", "import os, sys; print(sorted(os.listdir(sys.argv[1])))", disk.path().string()});
  EXPECT_EQ(listed.out, "['filler']\n") << listed.err_tail;
}

}  // namespace
}  // namespace qorsync
