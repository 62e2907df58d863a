// The comparison run and the results tree, driven with real events on the window: two folder pairs
// compared in the background, rows, groups, folds, sorting, action editing, the count line, the
// context menu's exclusions and showing a file in the file manager.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "qorsync/window/tests/window_fixture.h"
#include "ui/tests/whole_widgets.h"

namespace qorsync {
namespace {

using testing::put;
using testing::run;
using qor::test::TempDir;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

class CompareRunTest : public testing::WindowTest {
 protected:
  CompareRunTest() = default;
  explicit CompareRunTest(int dpi) : WindowTest(dpi) {}
  void SetUp() override {
    WindowTest::SetUp();
    const double t = 1700000000.0;
    put(L1 / "b" / "x.txt", "xx", t);
    put(L1 / "a" / "y.txt", "yyy", t);
    put(L1 / "z.txt", "z", t);
    put(R1 / "old.txt", "old", t);
    put(L2 / "Media" / "Clips" / "Intro.MOV", std::string(1536, 'm'), t);
    put(L2 / "take[1].mov", "t", t);
    put(L2 / "same.txt", "s", t);
    put(R2 / "same.txt", "s", t);
    put(R2 / "gone.bin", "g", t);
    open_hosted();
    set_pairs({{"  " + L1.string() + " ", R1.string()}, {L2.string(), R2.string()}});
  }
  std::string file_row(const std::string& rel) {
    for (const auto& [iid, at] : app->_iid_map) {
      if (app->entries_by_pair[at.first].entries[at.second].rel == rel) return iid;
    }
    ADD_FAILURE() << "no row for " << rel;
    return {};
  }
  // The list of what the comparison left alone, opened with a real click on the status line once it
  // is on screen ("" when none came), and the text widget that lists the items.
  std::string open_left_alone() {
    click(app->status);
    std::string shown;
    wait_for([&] {
      for (const std::string& w : list({"winfo", "children", win}))
        if (get({"winfo", "class", w}) == "Toplevel" && get({"wm", "title", w}) == "QOR Sync \u2014 left alone")
          shown = w;
      return !shown.empty() && get({"winfo", "viewable", shown}) == "1";
    });
    return shown;
  }
  std::string text_in(const std::string& w) {
    for (const std::string& c : list({"winfo", "children", w})) {
      if (get({"winfo", "class", c}) == "Text") return c;
      if (std::string below = text_in(c); !below.empty()) return below;
    }
    return {};
  }
  std::vector<std::string> texts(const std::vector<std::string>& iids) {
    std::vector<std::string> out;
    for (const std::string& i : iids)
      out.push_back(row_text(i));
    return out;
  }

  TempDir trees;
  fs::path L1 = trees / "L1", R1 = trees / "R1", L2 = trees / "L2", R2 = trees / "R2";
};

TEST_F(CompareRunTest, TwoPairsShowGroupsFoldsSortingAndEdits) {
  compare_and_wait();
  EXPECT_EQ(text_of(app->status), "Done: 8 files compared, 7 actions planned.");
  ASSERT_EQ(app->entries_by_pair.size(), 2u);
  EXPECT_EQ(app->entries_by_pair[0].left_root, L1.string());  // trimmed before it reaches the engine

  // One header per pair, file rows under it by relative path; the equal file has no row.
  std::vector<std::string> tops = rows();
  ASSERT_EQ(tops.size(), 2u);
  EXPECT_EQ(row_text(tops[0]), "\u2590  Pair 1     " + L1.string() + "  \u2192  " + R1.string());
  EXPECT_EQ(list({app->tree, "item", tops[1], "-tags"}), std::vector<std::string>{"pairhdr"});
  EXPECT_EQ(texts(rows(tops[0])), (std::vector<std::string>{"a/y.txt", "b/x.txt", "old.txt", "z.txt"}));
  EXPECT_EQ(texts(rows(tops[1])),
            (std::vector<std::string>{"gone.bin", "Media/Clips/Intro.MOV", "take[1].mov"}));
  // Stripes run on across the pairs.
  std::vector<std::string> stripes;
  for (const std::string& t : tops) {
    for (const std::string& r : rows(t))
      stripes.push_back(list({app->tree, "item", r, "-tags"})[1]);
  }
  EXPECT_EQ(stripes, (std::vector<std::string>{"odd", "even", "odd", "even", "odd", "even", "odd"}));
  EXPECT_EQ(text_of(app->count_lbl), "7 actions \u00b7 2 deletions \u00b7 1.5 KB to transfer");

  // A press on a header folds it and selects nothing.
  click_row(tops[0]);
  EXPECT_FALSE(app->_is_open(tops[0]));
  EXPECT_TRUE(list({app->tree, "selection"}).empty());
  click_row(tops[0]);
  EXPECT_TRUE(app->_is_open(tops[0]));
  // The collapse label folds every header, then opens them all again.
  click(app->_collapse_lbl);
  EXPECT_FALSE(app->_is_open(tops[0]));
  EXPECT_FALSE(app->_is_open(tops[1]));
  EXPECT_EQ(text_of(app->_collapse_lbl), "\u25b6  Expand all");
  click(app->_collapse_lbl);
  EXPECT_TRUE(app->_is_open(tops[1]));
  EXPECT_EQ(text_of(app->_collapse_lbl), "\u25bc  Collapse all");

  // Folder view: one folder row per folder, in the order of the sorted files; headings sort.
  click_text(win, "Folder view");
  tops = rows();
  EXPECT_EQ(texts(rows(tops[0])),
            (std::vector<std::string>{"\U0001F4C1  a", "\U0001F4C1  b", "\U0001F4C1  (root)"}));
  EXPECT_EQ(texts(rows(rows(tops[0])[0])), std::vector<std::string>{"y.txt"});
  app->interp.update();
  std::vector<std::string> head = list({app->tree, "bbox", rows(tops[0])[0], "#0"});
  int hx = std::stoi(head[0]) + 20;
  tree_event("<ButtonPress-1>", hx, 5);  // the "File" heading
  tree_event("<ButtonRelease-1>", hx, 5);
  interp.update();
  EXPECT_EQ(get({app->tree, "heading", "#0", "-text"}), "File \u25be");
  tops = rows();
  EXPECT_EQ(texts(rows(tops[0])),
            (std::vector<std::string>{"\U0001F4C1  (root)", "\U0001F4C1  b", "\U0001F4C1  a"}));
  EXPECT_EQ(texts(rows(rows(tops[0])[0])), (std::vector<std::string>{"z.txt", "old.txt"}));
  click_text(win, "Folder view");
  app->_sort("left");  // missing on the left first, then by size
  EXPECT_EQ(get({app->tree, "heading", "left", "-text"}), "Left \u25b2");
  EXPECT_EQ(texts(rows(rows()[0])), (std::vector<std::string>{"old.txt", "z.txt", "b/x.txt", "a/y.txt"}));
  app->_sort("act");
  EXPECT_EQ(texts(rows(rows()[0])), (std::vector<std::string>{"a/y.txt", "b/x.txt", "z.txt", "old.txt"}));

  // A double-click cycles the row's action; the record, the cell, the colour and the count follow.
  std::string old = file_row("old.txt");
  double_click_row(old);
  EXPECT_EQ(app->entries_by_pair[0].entries[app->_iid_map[old].second].action, A_DELL);
  EXPECT_EQ(get({app->tree, "set", old, "act"}), "\u2190  delete left");
  double_click_row(old);
  EXPECT_EQ(get({app->tree, "set", old, "act"}), "\u2014  (skip)");
  EXPECT_EQ(list({app->tree, "item", old, "-tags"}), (std::vector<std::string>{"cat_right_only", "even"}));
  EXPECT_EQ(text_of(app->count_lbl), "6 actions \u00b7 1 deletions \u00b7 1.5 KB to transfer");

  // A double-click on a folder row or a pair header folds it and leaves the action of the file row
  // that had the focus alone.
  click_text(win, "Folder view");
  std::string z = file_row("z.txt");
  std::string z_action = get({app->tree, "set", z, "act"});
  std::string pair_row = rows()[0];
  for (const std::string& header : {get({app->tree, "parent", z}), pair_row}) {
    for (const std::string& r : {pair_row, get({app->tree, "parent", z})})
      get({app->tree, "item", r, "-open", 1});
    click_row(z);
    ASSERT_EQ(get({app->tree, "focus"}), z);
    double_click_row(header);
    EXPECT_EQ(get({app->tree, "set", z, "act"}), z_action) << row_text(header);
    EXPECT_EQ(text_of(app->count_lbl), "6 actions \u00b7 1 deletions \u00b7 1.5 KB to transfer");
  }
  for (const std::string& r : {pair_row, get({app->tree, "parent", z})})
    get({app->tree, "item", r, "-open", 1});
  // On the file row itself it does cycle: five double-clicks come back to where they started.
  double_click_row(z);
  EXPECT_NE(get({app->tree, "set", z, "act"}), z_action);
  for (int i = 0; i < 4; ++i)
    double_click_row(z);
  EXPECT_EQ(get({app->tree, "set", z, "act"}), z_action);
  click_text(win, "Folder view");

  // A selected pair header stands for its files: "skip" on it clears the whole pair.
  get({app->tree, "selection", "set", tk::Obj::list({rows()[1]})});
  click_text(win, "skip");
  EXPECT_EQ(text_of(app->count_lbl), "3 actions \u00b7 0 deletions \u00b7 6 B to transfer");
  for (const SyncEntry& e : app->entries_by_pair[1].entries)
    EXPECT_EQ(e.action, A_NONE) << e.rel;
}

TEST_F(CompareRunTest, ContextMenuExcludesAndRemovesPatterns) {
  compare_and_wait();
  std::string intro = file_row("Media/Clips/Intro.MOV");
  right_click_row(intro, "#3");
  EXPECT_EQ(list({app->tree, "selection"}), std::vector<std::string>{intro});
  EXPECT_EQ(menu_labels(),
            (std::vector<std::string>{
                "\u2192  Copy to right", "\u2190  Copy to left", "---", "\u2192  Delete right",
                "\u2190  Delete left", "---", "\u2014  Skip", "---", "\U0001F4C1  Show in Explorer", "---",
                "\u2298  Exclude extension  *.mov", "\u2298  Exclude file name  Intro.MOV",
                "\u2298  Exclude folder  Clips", "---", "Edit exclude list\u2026"}));
  choose_menu("\u2298  Exclude extension  *.mov");
  EXPECT_EQ(app->exclude_patterns.back(), "*.mov");
  auto last = testing::read_settings("last.json");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)["excludes"].back(), "*.mov");
  EXPECT_EQ(text_of(app->status), "Comparing\u2026");  // the rerun replaced the exclusion's own text
  ASSERT_TRUE(wait_for([&] { return !app->busy; }));
  EXPECT_EQ(texts(rows(rows()[1])), std::vector<std::string>{"gone.bin"});  // both .mov files are gone

  // A name with wildcard characters is excluded by itself only.
  app->exclude_patterns.pop_back();
  compare_and_wait();
  std::string take = file_row("take[1].mov");
  right_click_row(take);
  choose_menu("\u2298  Exclude file name  take[[]1].mov");
  EXPECT_TRUE(name_excluded("take[1].mov", &app->exclude_patterns));
  EXPECT_FALSE(name_excluded("take1.mov", &app->exclude_patterns));
  ASSERT_TRUE(wait_for([&] { return !app->busy; }));

  // Two files selected: the entries count and list their patterns; a listed one can be removed.
  app->exclude_patterns.pop_back();
  compare_and_wait();
  app->exclude_patterns.push_back("Clips");  // listed after the comparison, so the row is still shown
  get({app->tree, "selection", "set",
       tk::Obj::list({file_row("take[1].mov"), file_row("Media/Clips/Intro.MOV")})});
  right_click_row(file_row("take[1].mov"));
  std::vector<std::string> labels = menu_labels();
  ASSERT_EQ(labels.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(labels.begin() + 10, labels.begin() + 14),
            (std::vector<std::string>{"\u2298  Exclude extension  *.mov",
                                      "\u2298  Exclude file name  2 files", "\u2298  Exclude folder  Clips",
                                      "\u2713  Remove from exclude list  (Clips)"}));
  choose_menu("\u2713  Remove from exclude list  (Clips)");
  EXPECT_EQ(std::count(app->exclude_patterns.begin(), app->exclude_patterns.end(), "Clips"), 0);
  ASSERT_TRUE(wait_for([&] { return !app->busy; }));
  EXPECT_EQ(texts(rows(rows()[1])).size(), 3u);
}

TEST_F(CompareRunTest, ShowInExplorerAsksTheFileManagerWithoutAShell) {
  put(R1 / "a \"q\" [x].txt", "r");
  std::mutex mu;
  std::vector<std::vector<std::string>> calls;
  platform::testing::ScopedProcessRunner runner([&](const platform::ProcessSpec& spec) {
    std::lock_guard lock(mu);
    calls.push_back(spec.argv);
    platform::ProcessResult r;
    r.started = true;
    r.exit_code = 1;  // no file manager answers: the folder is opened instead
    return r;
  });
  compare_and_wait();
  // Right-click in the left columns of a file that exists only on the right: shown on the right.
  right_click_row(file_row("a \"q\" [x].txt"), "#1");
  choose_menu("\U0001F4C1  Show in Explorer");
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(mu);
    return calls.size() == 2;
  }));
  std::lock_guard lock(mu);
  ASSERT_GE(calls[0].size(), 11u);
  EXPECT_EQ(calls[0][0], "gdbus");
  EXPECT_EQ(calls[0][8], "org.freedesktop.FileManager1.ShowItems");
  std::string uri = "file://" + R1.string() + "/a%20%22q%22%20%5Bx%5D.txt";
  EXPECT_EQ(calls[0][9], "['" + uri + "']");
  EXPECT_EQ(calls[1], (std::vector<std::string>{"gio", "open", R1.string()}));
}

// The list of what a comparison left alone, as a click on the status line opens it at its start
// size: centred over the tool's window, and every item whole in it, a deep path going on below itself
// indented past the item's sign, so that its end shows inside the text rather than past its edge.
TEST_F(CompareRunTest, TheLeftAloneListShowsDeepPathsWholeOverTheWindow) {
  fs::path deep = L1;
  for (int i = 0; i < 4; ++i)
    deep /= "a folder whose name is long enough to take a line of its own " + std::to_string(i);
  fs::create_directories(deep);
  fs::create_symlink(trees / "nowhere", deep / "the link at the very end of it.mov");
  ASSERT_EQ(::mkfifo((L1 / "pipe").c_str(), 0600), 0);
  set_pairs({{L1.string(), R1.string()}});
  compare_and_wait();
  const std::string shown = open_left_alone();
  ASSERT_FALSE(shown.empty());
  interp.update();
  auto n = [&](const char* what, const std::string& w) { return std::stoi(get({"winfo", what, w})); };
  EXPECT_EQ(n("width", shown), 640);
  EXPECT_EQ(n("height", shown), 420);
  EXPECT_LE(std::abs(n("rootx", shown) + n("width", shown) / 2 - (n("rootx", win) + n("width", win) / 2)), 1);
  EXPECT_LE(std::abs(n("rooty", shown) + n("height", shown) / 2 - (n("rooty", win) + n("height", win) / 2)), 1);
  const std::string txt = text_in(shown);
  ASSERT_FALSE(txt.empty());
  const int width = n("width", txt);
  const int lines = std::stoi(get({txt, "count", "-lines", "1.0", "end-1c"}));
  ASSERT_EQ(lines, 2);
  const int sign = std::stoi(get({"font", "measure", get({txt, "cget", "-font"}), "\u2717 "}));
  for (int line = 1; line <= lines; ++line) {
    const std::string first = std::to_string(line) + ".0";
    const std::string text = get({txt, "get", first, first + " lineend"});
    SCOPED_TRACE(text);
    const std::vector<std::string> last = list({txt, "bbox", first + " lineend - 1 chars"});
    ASSERT_EQ(last.size(), 4u) << "its end does not show";
    EXPECT_LE(std::stoi(last[0]) + std::stoi(last[2]), width);
    const int rows = std::stoi(get({txt, "count", "-displaylines", first, first + " lineend"})) + 1;
    if (text.find((deep / "the link").string()) == std::string::npos) continue;
    EXPECT_GE(rows, 3);
    const std::vector<std::string> second = list({txt, "bbox", first + " + 1 display lines display linestart"});
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(std::stoi(second[0]), std::stoi(list({txt, "bbox", first})[0]) + sign);
  }
}

// Every link and special file the comparison leaves out is counted in the status line, file links
// too, and a click on the line lists them; a link it follows (to a file inside the folder) is a file.
TEST_F(CompareRunTest, WhatIsLeftAloneIsCountedAndListed) {
  put(trees / "outside" / "clip.mov", "elsewhere");
  fs::create_directory_symlink(L1 / "a", L1 / "linked");
  fs::create_symlink(trees / "outside" / "clip.mov", L1 / "shared.mov");
  fs::create_symlink(trees / "nowhere" / "clip.mov", L1 / "gone.mov");
  fs::create_symlink(L1 / "z.txt", L1 / "inside.txt");
  ASSERT_EQ(::mkfifo((L1 / "pipe").c_str(), 0600), 0);
  fs::create_symlink("missing.txt", R1 / "dead.txt");
  set_pairs({{L1.string(), R1.string()}, {"", ""}});
  compare_and_wait();
  EXPECT_EQ(text_of(app->status),
            "Done: 5 files compared, 5 actions planned.  \u00b7  5 unreadable or linked item(s) left alone");
  EXPECT_EQ(get({app->status, "cget", "-cursor"}), "hand2");
  // A real click on the line opens the list of every item, in a window of its own.
  click(app->status);
  std::string shown;
  ASSERT_TRUE(wait_for([&] {
    for (const std::string& w : list({"winfo", "children", win}))
      if (get({"winfo", "class", w}) == "Toplevel" && get({"wm", "title", w}) == "QOR Sync \u2014 left alone")
        shown = w;
    return !shown.empty() && get({"winfo", "viewable", shown}) == "1";
  }));
  std::string txt;
  std::function<void(const std::string&)> find = [&](const std::string& w) {
    for (const std::string& c : list({"winfo", "children", w})) {
      if (get({"winfo", "class", c}) == "Text") txt = c;
      find(c);
    }
  };
  find(shown);
  ASSERT_FALSE(txt.empty());
  std::set<std::string> listed;
  std::istringstream lines(get({txt, "get", "1.0", "end-1c"}));
  for (std::string line; std::getline(lines, line);)
    listed.insert(line);
  EXPECT_EQ(listed, (std::set<std::string>{
                        "\u2717 folder is a symbolic link and is not synced: " + (L1 / "linked").string(),
                        "\u2717 symbolic link points outside the folder and is not synced: " +
                            (L1 / "shared.mov").string(),
                        "\u2717 symbolic link points to nothing and is not synced: " + (L1 / "gone.mov").string(),
                        "\u2717 pipe is not a regular file and is not synced: " + (L1 / "pipe").string(),
                        "\u2717 symbolic link points to nothing and is not synced: " + (R1 / "dead.txt").string(),
                    }));
  click_text(shown, "Close");
  flush();
  EXPECT_FALSE(interp.window_exists(shown));
  // Many more items than a box could hold: every one is listed.
  for (int i = 0; i < 60; ++i)
    fs::create_symlink(trees / "nowhere" / std::to_string(i), L1 / ("dead" + std::to_string(i)));
  compare_and_wait();
  EXPECT_NE(text_of(app->status).find("65 unreadable or linked item(s) left alone"), std::string::npos)
      << text_of(app->status);
  click(app->status);
  shown.clear();
  ASSERT_TRUE(wait_for([&] {
    for (const std::string& w : list({"winfo", "children", win}))
      if (get({"winfo", "class", w}) == "Toplevel" && get({"wm", "title", w}) == "QOR Sync \u2014 left alone")
        shown = w;
    return !shown.empty();
  }));
  txt.clear();
  find(shown);
  EXPECT_EQ(get({txt, "count", "-lines", "1.0", "end-1c"}), "65");
  click_text(shown, "Close");
  flush();
  for (int i = 0; i < 60; ++i)
    fs::remove(L1 / ("dead" + std::to_string(i)));
  // Nothing left out: no note, and the line lists nothing.
  for (const char* n : {"linked", "shared.mov", "gone.mov", "pipe"})
    fs::remove(L1 / n);
  fs::remove(R1 / "dead.txt");
  compare_and_wait();
  EXPECT_EQ(text_of(app->status), "Done: 5 files compared, 5 actions planned.");
  EXPECT_EQ(get({app->status, "cget", "-cursor"}), "");
  click(app->status);
  flush();
  for (const std::string& w : list({"winfo", "children", win}))
    EXPECT_FALSE(get({"winfo", "class", w}) == "Toplevel" && get({"wm", "title", w}) == "QOR Sync \u2014 left alone");
}

TEST_F(CompareRunTest, UnavailableFoldersAreSkippedAndNamed) {
  std::string missing = (trees / "nowhere").string();
  set_pairs({{L1.string(), R1.string()}, {missing, (trees / "nowhere2").string()}});
  answer_boxes({"ok"});
  compare_and_wait();
  ASSERT_TRUE(wait_for([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes[0].title, "QOR Sync \u2014 folder unavailable");
  EXPECT_EQ(
      boxes[0].message,
      "These pairs were skipped because a folder is not available (e.g. an offline network share). They will "
      "NOT be synced:\n\n" +
          missing + "  \u2192  " + (trees / "nowhere2").string() + "\n    \u2717 not available: " + missing +
          "\n    \u2717 not available: " + (trees / "nowhere2").string());
  EXPECT_EQ(text_of(app->status),
            "Done: 4 files compared, 4 actions planned.  \u00b7  1 pair(s) skipped (folder unavailable)");
  // One pair compared: no pair headers.
  EXPECT_EQ(texts(rows()), (std::vector<std::string>{"a/y.txt", "b/x.txt", "old.txt", "z.txt"}));

  // Nothing to compare: the information box, nothing saved, not busy.
  fs::remove(testing::settings_dir() / "last.json");
  set_pairs({{" ", R1.string()}, {"", ""}});
  answer_boxes({"ok"});
  click_text(win, "Compare");
  ASSERT_TRUE(wait_for([&] { return boxes.size() == 2; }));
  EXPECT_EQ(boxes[1].message, "Fill in at least one folder pair (left and right).");
  EXPECT_FALSE(app->busy);
  EXPECT_FALSE(fs::exists(testing::settings_dir() / "last.json"));
}

// The context menu with real pointer and key events of the display: a click elsewhere takes it
// down, and so does Escape; afterwards nothing holds a grab and the tree takes clicks again.
TEST_F(CompareRunTest, ContextMenuGoesAwayOnAClickElsewhereAndOnEscape) {
  compare_and_wait();
  // xdotool works on the display of this process, the one the window is on.
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.error << r.err_tail;
    return r.exit_code == 0;
  };
  get({"raise", win});
  auto screen_point = [&](const std::string& iid) {
    auto [x, y] = row_point(iid);
    return std::pair<int, int>{std::stoi(get({"winfo", "rootx", app->tree})) + x,
                               std::stoi(get({"winfo", "rooty", app->tree})) + y};
  };
  auto mapped = [&] { return get({"winfo", "ismapped", app->menu}) == "1"; };
  auto post_at = [&](const std::string& iid) {
    auto [x, y] = screen_point(iid);
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "3"}));
    ASSERT_TRUE(wait_for(mapped, 10s)) << "the menu did not come up";
    EXPECT_EQ(get({"grab", "current", app->menu}), app->menu);
  };
  std::string z = file_row("z.txt"), y = file_row("a/y.txt");

  post_at(z);
  auto [ox, oy] = screen_point(y);
  ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(ox), std::to_string(oy), "click", "1"}));
  EXPECT_TRUE(wait_for([&] { return !mapped(); }, 10s)) << "a click elsewhere left the menu up";
  EXPECT_EQ(get({"grab", "current", app->menu}), "");

  post_at(z);
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_TRUE(wait_for([&] { return !mapped(); }, 10s)) << "Escape left the menu up";
  EXPECT_EQ(get({"grab", "current", app->menu}), "");

  // The tree answers the pointer again: a real click selects the row under it.
  ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(ox), std::to_string(oy), "click", "1"}));
  EXPECT_TRUE(wait_for([&] { return list({app->tree, "selection"}) == std::vector<std::string>{y}; }, 10s));
}

// A right click as a user makes it, the button held a moment while the window runs on: the
// menu's first entry starts where the pointer is, and the release must not choose it. The menu
// stays up and the row keeps its action.
TEST_F(CompareRunTest, ARightClickHeldAMomentPostsTheMenuAndChangesNoAction) {
  compare_and_wait();
  get({"raise", win});
  for (const char* rel : {"old.txt", "gone.bin"}) {
    SCOPED_TRACE(rel);
    const std::string row = file_row(rel);
    const auto action = app->entries_by_pair[app->_iid_map[row].first].entries[app->_iid_map[row].second].action;
    const std::string cell = get({app->tree, "set", row, "act"});
    auto [x, y] = row_point(row);
    const std::string sx = std::to_string(std::stoi(get({"winfo", "rootx", app->tree})) + x),
                      sy = std::to_string(std::stoi(get({"winfo", "rooty", app->tree})) + y);
    ASSERT_EQ(run({"xdotool", "mousemove", "--sync", sx, sy}).exit_code, 0);
    std::atomic<bool> done = false;
    std::thread hand([&] {
      run({"xdotool", "mousedown", "3"});
      std::this_thread::sleep_for(150ms);
      run({"xdotool", "mouseup", "3"});
      done = true;
    });
    wait_for([&] { return done.load(); }, 30s);
    hand.join();
    wait_for([] { return false; }, 300ms);
    EXPECT_EQ(get({"winfo", "ismapped", app->menu}), "1") << "the menu went down at the click's own release";
    EXPECT_EQ(app->entries_by_pair[app->_iid_map[row].first].entries[app->_iid_map[row].second].action, action);
    EXPECT_EQ(get({app->tree, "set", row, "act"}), cell);
    EXPECT_EQ(run({"xdotool", "key", "Escape"}).exit_code, 0);
    EXPECT_TRUE(wait_for([&] { return get({"winfo", "ismapped", app->menu}) == "0"; }, 10s));
  }
}

TEST_F(CompareRunTest, FileNameWithABackslashExcludesOnlyItself) {
  const double t = 1700000000.0;
  put(L2 / "Media" / "a\\b.txt", "ab", t);
  put(L2 / "b.txt", "b", t);
  put(L2 / "Media" / "Clips" / "b.txt", "b", t);
  put(L2 / "a" / "b.txt", "b", t);
  compare_and_wait();
  right_click_row(file_row("Media/a\\b.txt"));
  choose_menu("\u2298  Exclude file name  a[\\]b.txt");
  ASSERT_TRUE(wait_for([&] { return !app->busy; }));
  std::vector<std::string> rels;
  for (const SyncEntry& e : app->entries_by_pair[1].entries)
    rels.push_back(e.rel);
  EXPECT_EQ(rels, (std::vector<std::string>{"Media/Clips/Intro.MOV", "Media/Clips/b.txt", "a/b.txt", "b.txt",
                                            "gone.bin", "same.txt", "take[1].mov"}));
}

TEST(CompareRules, HumanSizeAndLiteralPatterns) {
  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "0 B"}, {512, "512 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1099511627776LL * 1024, "1024.0 TB"}};
  for (auto [n, want] : sizes)
    EXPECT_EQ(human_size(n), want);
  const std::pair<const char*, const char*> pats[] = {
      {"plain.txt", "plain.txt"}, {"a*b?c[d]", "a[*]b[?]c[[]d]"}, {"[[", "[[][[]"}};
  for (auto [in, want] : pats) {
    EXPECT_EQ(literal_pattern(in), want);
    PatternList list{literal_pattern(in)};
    EXPECT_TRUE(name_excluded(in, &list)) << in;
  }
}

// A name with blanks or control characters at either end, taken into a pattern from the results, excludes
// that name and no other: judged by Python's fnmatch on the pattern as the list trims and lower-cases it.
TEST(CompareRules, LiteralPatternsKeepBlanksAtTheEnds) {
  const std::vector<std::string> names = {"b.txt",  "b.txt ", " c.txt", "c.txt", " ",     "  ",    "\t",
                                          "x\t",    "x",      "\nx",    "x\n",   "\x1cx", "x\x1f", "a b",
                                          " a b ",  "\x0b",   "\x0c.y", ".y"};
  TempDir tmp;
  {
    // One name a line would not survive names that hold "\n": the oracle reads them as JSON.
    std::ofstream out(tmp / "names.json", std::ios::binary);
    out << Json(names).dump();
  }
  std::vector<std::string> pats;
  for (const std::string& n : names)
    pats.push_back(literal_pattern(n));
  {
    std::ofstream out(tmp / "pats.json", std::ios::binary);
    out << Json(pats).dump();
  }
  auto r = run({"python3", "-c",
                "import fnmatch, json, sys\n"
                "names = json.load(open(sys.argv[1]))\n"
                "pats = json.load(open(sys.argv[2]))\n"
                "for p in pats:\n"
                "    n = p.strip().strip('/').lower()\n"
                "    print(''.join('1' if n and fnmatch.fnmatchcase(m.lower(), n) else '0' for m in names))\n",
                (tmp / "names.json").string(), (tmp / "pats.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err_tail;
  std::istringstream rows(r.out);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string want;
    std::getline(rows, want);
    ASSERT_EQ(want.size(), names.size()) << r.out;
    PatternList list{pats[i]};
    for (std::size_t j = 0; j < names.size(); ++j) {
      bool py = want[j] == '1';
      EXPECT_EQ(py, i == j) << "the oracle: " << Json(pats[i]).dump() << " on " << Json(names[j]).dump();
      EXPECT_EQ(name_excluded(names[j], &list), py) << Json(pats[i]).dump() << " on " << Json(names[j]).dump();
      EXPECT_EQ(path_excluded("sub/" + names[j], &list), py) << Json(pats[i]).dump() << " on sub/"
                                                             << Json(names[j]).dump();
    }
  }
}

// "Exclude file name" on "b.txt " from the menu: after the recompare only that file is gone.
TEST_F(CompareRunTest, FileNameWithATrailingBlankExcludesOnlyItself) {
  const double t = 1700000000.0;
  put(L2 / "b.txt ", "b1", t);
  put(L2 / "b.txt", "b", t);
  put(L2 / "sub" / "b.txt", "b", t);
  put(L2 / " ", "blank", t);
  compare_and_wait();
  right_click_row(file_row("b.txt "));
  choose_menu("\u2298  Exclude file name  b.txt[ ]");
  ASSERT_TRUE(wait_for([&] { return !app->busy; }));
  auto rels = [&] {
    std::vector<std::string> out;
    for (const SyncEntry& e : app->entries_by_pair[1].entries)
      out.push_back(e.rel);
    return out;
  };
  EXPECT_EQ(rels(), (std::vector<std::string>{" ", "Media/Clips/Intro.MOV", "b.txt", "gone.bin", "same.txt",
                                              "sub/b.txt", "take[1].mov"}));
  // A name that is one blank can be excluded too.
  right_click_row(file_row(" "));
  choose_menu("\u2298  Exclude file name  [ ]");
  ASSERT_TRUE(wait_for([&] { return !app->busy; }));
  EXPECT_EQ(rels(), (std::vector<std::string>{"Media/Clips/Intro.MOV", "b.txt", "gone.bin", "same.txt",
                                              "sub/b.txt", "take[1].mov"}));
}

// Names ending in a line break, excluded from the menu (which shows the break as a visible
// character), then the exclude list opened and saved with another line added: the stored patterns
// come back whole, "last.json" holds them as Python reads it, and the next comparison still leaves
// out those files and only those.
TEST_F(CompareRunTest, PatternsHoldingLineBreaksSurviveTheExcludeEditor) {
  const double t = 1700000000.0;
  put(L2 / "notes\n", "lf", t);
  put(L2 / "notes\r\n", "crlf", t);
  put(L2 / "notes", "plain", t);
  put(L2 / "notes\r", "cr", t);
  compare_and_wait();
  right_click_row(file_row("notes\n"));
  choose_menu("\u2298  Exclude file name  notes[\u240a]");
  ASSERT_TRUE(wait_for([&] { return !app->busy; }));
  right_click_row(file_row("notes\r\n"));
  choose_menu("\u2298  Exclude file name  notes[\u240d][\u240a]");
  ASSERT_TRUE(wait_for([&] { return !app->busy; }));
  const std::vector<std::string> before = app->exclude_patterns;
  ASSERT_EQ(std::vector<std::string>(before.end() - 2, before.end()),
            (std::vector<std::string>{"notes[\n]", "notes[\r][\n]"}));

  right_click_row(file_row("notes"));
  choose_menu("Edit exclude list\u2026");
  std::vector<std::string> heads = find_text(win, "NEVER SYNCED");
  ASSERT_EQ(heads.size(), 1u);
  const std::string editor = get({"winfo", "toplevel", heads[0]});
  std::string txt;
  for (std::vector<std::string> todo{editor}; !todo.empty();) {
    std::string w = todo.back();
    todo.pop_back();
    if (get({"winfo", "class", w}) == "Text") txt = w;
    for (const std::string& c : list({"winfo", "children", w}))
      todo.push_back(c);
  }
  ASSERT_FALSE(txt.empty());
  const std::string text = get({txt, "get", "1.0", "end-1c"});
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(before.size()) - 1) << text;
  EXPECT_NE(text.find("\nnotes[\u240a]\nnotes[\u240d][\u240a]"), std::string::npos) << text;
  get({txt, "insert", "end", "\n  *.bak  "});
  press_text(editor, "\u25b6  Save");
  std::vector<std::string> want = before;
  want.push_back("*.bak");
  EXPECT_EQ(app->exclude_patterns, want);

  auto stored = run({"python3", "-c",
                     "import json, sys\n"
                     "print(json.dumps(json.load(open(sys.argv[1], encoding='utf-8'))['excludes'][-3:]))\n",
                     (testing::settings_dir() / "last.json").string()});
  ASSERT_EQ(stored.exit_code, 0) << stored.err_tail;
  EXPECT_EQ(stored.out, "[\"notes[\\n]\", \"notes[\\r][\\n]\", \"*.bak\"]\n");

  compare_and_wait();
  std::set<std::string> rels;
  for (const SyncEntry& e : app->entries_by_pair[1].entries)
    rels.insert(e.rel);
  EXPECT_FALSE(rels.count("notes\n"));
  EXPECT_FALSE(rels.count("notes\r\n"));
  EXPECT_TRUE(rels.count("notes"));
  EXPECT_TRUE(rels.count("notes\r"));
}

// A left file whose name is not UTF-8, excluded by its name from the menu, stays out after the
// window is closed and opened again, from "last.json" and from the profile that holds the list: both
// files keep the name's bytes (as Python reads them back with surrogateescape), and every later
// close stores the same pattern again.
TEST_F(CompareRunTest, AnExclusionOfANameThatIsNotUtf8SurvivesARestart) {
  const std::string name = "\xff\xfe.bin";
  put(L2 / name, "left only", 1700000000.0);
  auto stored_bytes = [](const char* file, const char* where) {
    const auto r = run({"python3", "-c",
                        "import json, sys\n"
                        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                        "x = d['excludes'] if sys.argv[2] == 'last' else d['profiles'][0]['excludes']\n"
                        "print(x[-1].encode('utf-8', 'surrogateescape'))\n",
                        (testing::settings_dir() / file).string(), where});
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
    return r.out;
  };
  auto listed = [&] {
    std::set<std::string> rels;
    for (const PairPlan& p : app->entries_by_pair)
      for (const SyncEntry& e : p.entries)
        rels.insert(e.rel);
    return rels.count(name) > 0;
  };
  auto restart = [&] {
    app->_on_close();
    app = nullptr;
    flush();
    open_hosted();
  };
  // A profile holds the list too.
  get({app->profile_combo, "set", "Show A"});
  click_text(win, "Save");
  ASSERT_EQ(text_of(app->status), "Profile \"Show A\" saved (2 pairs).");
  compare_and_wait();
  ASSERT_TRUE(listed());
  right_click_row(file_row(name));
  std::string entry;
  for (const std::string& label : menu_labels())
    if (label.rfind("\u2298  Exclude file name  ", 0) == 0) entry = label;
  ASSERT_FALSE(entry.empty());
  choose_menu(entry);
  ASSERT_TRUE(wait_for([&] { return !app->busy; }));
  EXPECT_FALSE(listed());
  EXPECT_EQ(app->exclude_patterns.back(), name);
  EXPECT_EQ(stored_bytes("last.json", "last"), "b'\\xff\\xfe.bin'\n");
  EXPECT_EQ(stored_bytes("profiles.json", "profile"), "b'\\xff\\xfe.bin'\n");

  // Started on the profile, then (the profile no longer current) on "last.json".
  for (const char* from : {"the profile", "last.json"}) {
    restart();
    EXPECT_EQ(app->profile_var.get(), std::string(from) == "last.json" ? "" : "Show A") << from;
    EXPECT_EQ(app->exclude_patterns.back(), name) << from;
    compare_and_wait();
    EXPECT_FALSE(listed()) << "started from " << from;
    if (std::string(from) != "last.json") get({app->profile_combo, "set", ""});
  }
  restart();
  EXPECT_EQ(stored_bytes("last.json", "last"), "b'\\xff\\xfe.bin'\n");
  EXPECT_EQ(stored_bytes("profiles.json", "profile"), "b'\\xff\\xfe.bin'\n");
}

// After a comparison, at the window's start-up size on 1920x1080 screens at 96 and 144 DPI: every
// label, button and combo box shows whole beside the count line, and the size-and-date cells fit
// their columns.
class CompareRunLayout : public CompareRunTest, public ::testing::WithParamInterface<int> {
 protected:
  CompareRunLayout() : CompareRunTest(GetParam()) {}
};

TEST_P(CompareRunLayout, LabelsButtonsAndDateCellsShowWhole) {
  // Sizes that print widest in each unit.
  put(L1 / "wide.bin", std::string(1023 * 1024 + 1000, 'w'), 1700000000.0);
  put(R1 / "wide.bin", std::string(1000, 'w'), 1600000000.0);
  // A row of every status beside the fixture's own ones.
  put(L1 / "newer_right.bin", std::string(1023 * 1024 + 1000, 'r'), 1600000000.0);
  put(R1 / "newer_right.bin", std::string(1023 * 1024 + 999, 'r'), 1700000000.0);
  put(L1 / "conflict.bin", std::string(1023 * 1024 + 1000, 'c'), 1700000000.0);
  put(R1 / "conflict.bin", std::string(1000, 'c'), 1700000000.0);
  compare_and_wait();
  EXPECT_EQ(std::stoi(get({"winfo", "width", win})), 1000 * GetParam() / 96);
  EXPECT_EQ(ui::testing::cut_widgets(interp, win), std::vector<ui::testing::CutWidget>{});
  std::set<std::string> statuses;
  for (const PairPlan& p : app->entries_by_pair)
    for (const SyncEntry& e : p.entries)
      statuses.insert(e.category);
  EXPECT_EQ(statuses, (std::set<std::string>{"conflict", "equal", "left_newer", "left_only", "right_newer",
                                             "right_only"}));
  // The five columns fit the list: nothing is cut at its right edge, which does not scroll sideways.
  int sum = 0;
  for (const char* column : {"#0", "left", "act", "right", "cat"})
    sum += std::stoi(get({app->tree, "column", column, "-width"}));
  EXPECT_LE(sum, std::stoi(get({"winfo", "width", app->tree})));
  // And every heading shows whole in its column.
  const std::pair<const char*, const char*> headings[] = {
      {"#0", "File"}, {"left", "Left"}, {"act", "Action"}, {"right", "Right"}, {"cat", "Status"}};
  std::string heading_font = get({"ttk::style", "lookup", "Heading", "-font"});
  if (heading_font.empty()) heading_font = "TkHeadingFont";
  for (auto [column, text] : headings)
    EXPECT_LE(std::stoi(get({"font", "measure", heading_font, text})) + 8,
              std::stoi(get({app->tree, "column", column, "-width"})))
        << text;
  std::string font = get({"ttk::style", "lookup", SyncApp::style("Treeview"), "-font"});
  if (font.empty()) font = "TkDefaultFont";
  int cells = 0;
  std::vector<std::string> todo = rows();
  while (!todo.empty()) {
    const std::string iid = todo.back();
    todo.pop_back();
    for (const std::string& c : rows(iid))
      todo.push_back(c);
    for (const char* column : {"left", "right", "cat"}) {
      const std::string text = get({app->tree, "set", iid, column});
      if (text.empty()) continue;
      ++cells;
      const int need = std::stoi(get({"font", "measure", font, text}));
      const int width = std::stoi(get({app->tree, "column", column, "-width"}));
      EXPECT_LE(need + 8, width) << column << " \"" << text << "\"";  // with the cell's padding
    }
  }
  EXPECT_GT(cells, 4);
  // The hint that gave way to the long count line comes back beside a short one.
  const std::vector<std::string> hint =
      find_text(win, "(right-click for actions \u00b7 click a header to sort)  ");
  ASSERT_EQ(hint.size(), 1u);
  get({app->count_lbl, "configure", "-text", "1 action"});
  interp.update();
  EXPECT_EQ(get({"winfo", "manager", hint[0]}), "pack");
  EXPECT_EQ(ui::testing::cut_widgets(interp, win), std::vector<ui::testing::CutWidget>{});
}

INSTANTIATE_TEST_SUITE_P(Dpi, CompareRunLayout, ::testing::Values(96, 144));

}  // namespace
}  // namespace qorsync
