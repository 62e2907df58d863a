// The manual sync, driven like a user: Synchronise asks, runs with the progress window and ends
// with the folders as the plan said; cancel, failures, waiting for and pausing background jobs,
// and closing the window during a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "qorsync/window/tests/window_fixture.h"

namespace qorsync {
namespace {

using qor::test::TempDir;
using namespace std::chrono_literals;
using testing::files_below;
using testing::put;
using testing::run;
namespace fs = std::filesystem;

// Holds a run on its own thread as the action of `rel` starts, until release() (or the end of the
// test): a test can act while the run is at a known point, however fast copies are.
class RunGate {
 public:
  explicit RunGate(std::string rel) : rel_(std::move(rel)) {
    _test_before_action = [this](const std::string& at) {
      if (at != rel_) return;
      std::unique_lock lock(mu_);
      reached_ = true;
      cv_.wait(lock, [&] { return released_; });
    };
  }
  RunGate(const RunGate&) = delete;
  RunGate& operator=(const RunGate&) = delete;
  ~RunGate() {
    release();
    _test_before_action = nullptr;
  }
  bool reached() {
    std::lock_guard lock(mu_);
    return reached_;
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::string rel_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false, released_ = false;
};

class ManualRunTest : public testing::WindowTest {
 protected:
  // Clicks Synchronise, answers its question with yes, and waits until the run and the comparison
  // after it are over (at once when Synchronise refused).
  void synchronise() {
    answer_boxes({"yes|ok"});  // a box that refuses is told by the caller's checks, not by a wait
    std::size_t seen = boxes.size();
    click(app->sync_btn);
    ASSERT_TRUE(wait_for([&] { return boxes.size() > seen; }));
    ASSERT_TRUE(wait_for([&] { return !app->busy && !app->_pm && app->entries_by_pair.size() > 0; }));
  }
  std::string pump_text() { return text_of(app->status); }
  // Selects the file row of `rel` with a click and clicks the selection bar's `button`.
  void act_on_row(const std::string& rel, const std::string& button) {
    std::string row;
    for (const auto& [iid, at] : app->_iid_map) {
      if (app->entries_by_pair[at.first].entries[at.second].rel.str() == rel) row = iid;
    }
    ASSERT_FALSE(row.empty()) << rel;
    click_row(row);
    click_text(win, button);
  }

  TempDir trees;
};

TEST_F(ManualRunTest, MirrorAndUpdateEndAsPlanned) {
  const double t = 1700000000.0;
  fs::path L1 = trees / "L1", R1 = trees / "R1", L2 = trees / "L2", R2 = trees / "R2";
  put(L1 / "keep.txt", "k", t);
  put(R1 / "keep.txt", "k", t);
  put(L1 / "deep" / "new file.bin", std::string(3000, 'n'), t);
  put(L1 / "changed.txt", "new text", t + 500);
  put(R1 / "changed.txt", "old", t);
  put(R1 / "gone.txt", "g", t);
  put(L2 / "a.txt", "a", t);
  put(R2 / "b.txt", "b", t);
  open_hosted();
  set_pairs({{L1.string(), R1.string()}, {L2.string(), R2.string()}});
  compare_and_wait();
  EXPECT_EQ(text_of(app->count_lbl), "5 actions \u00b7 2 deletions \u00b7 2.9 KB to transfer");

  // The question, then the progress window with its gauges while the run goes on.
  answer_boxes({"yes"});
  click(app->sync_btn);
  ASSERT_TRUE(wait_for([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes[0].title, "Synchronise");
  EXPECT_EQ(boxes[0].message, "Run 5 actions?\n\nTotal to transfer: 2.9 KB\n\nFolders to change:\n" +
                                  R1.string() + "  \u2014  2 copies, 1 deletion\n" + R2.string() +
                                  "  \u2014  1 copy, 1 deletion\n\n\u26a0 Including 2 DELETIONS \u2014 this "
                                  "cannot be undone.");
  ASSERT_TRUE(wait_for([&] { return !app->busy && !app->_pm && !app->entries_by_pair.empty(); }));

  // The trees are as the plan said: the mirror leaves nothing for rsync to do.
  auto diff = run({"diff", "-r", L1.string(), R1.string()});
  EXPECT_EQ(diff.exit_code, 0) << diff.out;
  // By content and by size and time (the copies keep the source's modification time).
  for (const char* check : {"-rc", "-r"}) {
    for (const auto& [l, r] : {std::pair{L1, R1}, std::pair{L2, R2}}) {
      auto rsync = run(
          {"rsync", check, "--dry-run", "--itemize-changes", "--delete", l.string() + "/", r.string() + "/"});
      ASSERT_EQ(rsync.exit_code, 0) << rsync.err_tail;
      EXPECT_EQ(rsync.out, "") << check;
    }
  }
  EXPECT_FALSE(fs::exists(R1 / "gone.txt"));
  // The re-comparison after the run finds nothing left.
  EXPECT_EQ(text_of(app->status), "Done: 4 files compared, 0 actions planned.");
  std::shared_ptr<AutoManager> mgr = _get_auto_manager(interp);
  ASSERT_FALSE(mgr->history.empty());
  EXPECT_EQ(mgr->history.back().name, "\u2014 (manual)");
  EXPECT_EQ(mgr->history.back().done, 5);
  EXPECT_FALSE(mgr->is_syncing());

  // Update mode copies newer files one way only.
  put(R2 / "only right.txt", "r", t);
  put(L2 / "a.txt", "newer a", t + 900);
  app->mode_var.set("update");
  compare_and_wait();
  synchronise();
  EXPECT_EQ(testing::slurp(R2 / "a.txt"), "newer a");
  EXPECT_TRUE(fs::exists(R2 / "only right.txt"));
  EXPECT_EQ(pump_text(), "Done: 5 files compared, 0 actions planned.");
}

TEST_F(ManualRunTest, ProgressWindowDrawsGaugesOncePerTick) {
  open_hosted();
  app->_open_progress_modal(3);
  ASSERT_TRUE(app->_pm.has_value());
  EXPECT_EQ(get({"wm", "title", app->_pm->win}), "Synchronising\u2026");
  EXPECT_EQ(text_of(app->_pm->file), "Preparing\u2026");
  EXPECT_EQ(text_of(app->_pm->speed), "\u2014");
  struct Case {
    double pct;
    const char* text;
    bool value_arc;
  };
  const Case cases[] = {{0, "0%", false}, {0.004, "0%", true}, {0.995, "100%", true}, {1.0, "100%", true}};
  for (const Case& c : cases) {
    app->_draw_gauge(app->_pm->g1, c.pct, BLUE, "Total");
    std::vector<std::string> items = list({app->_pm->g1, "find", "all"});
    ASSERT_EQ(items.size(), c.value_arc ? 4u : 3u) << c.pct;
    EXPECT_EQ(list({app->_pm->g1, "coords", items[0]}),
              (std::vector<std::string>{"27.0", "8.0", "143.0", "124.0"}));
    EXPECT_EQ(get({app->_pm->g1, "itemcget", items[0], "-outline"}), BORDER);
    if (c.value_arc) {
      EXPECT_NEAR(std::stod(get({app->_pm->g1, "itemcget", items[1], "-extent"})),
                  -359.999 * std::min(1.0, c.pct), 1e-3);
      EXPECT_EQ(get({app->_pm->g1, "itemcget", items[1], "-outline"}), BLUE);
    }
    EXPECT_EQ(get({app->_pm->g1, "itemcget", items[items.size() - 2], "-text"}), c.text) << c.pct;
  }

  // A burst of reports between two ticks is drawn once, with the last one.
  std::string rel59(59, 'r');
  rel59[0] = 'X';
  for (int i = 1; i <= 500; ++i) {
    SyncProgress p{
        2, 5, i, 1000, i, 2000, i * 1024LL, 4096000, i == 500 ? 1572864.0 : 52428.0, i == 500 ? rel59 : "x"};
    app->q->put(MsgProgress{p});
  }
  std::string before = list({app->_pm->g2, "find", "all"}).back();
  app->_poll();
  std::vector<std::string> after = list({app->_pm->g2, "find", "all"});
  EXPECT_EQ(std::stoi(after.front()), std::stoi(before) + 1);  // one redraw: four new items
  EXPECT_EQ(text_of(app->_pm->file), "\u2026" + rel59.substr(2));
  EXPECT_EQ(text_of(app->_pm->info), "500/2000 files  \u00b7  500.0 KB / 3.9 MB");
  EXPECT_EQ(text_of(app->_pm->speed), "1.5 MB/s");
  EXPECT_EQ(get({app->_pm->g1, "itemcget", list({app->_pm->g1, "find", "all"}).back(), "-text"}), "Pair 3/5");
  app->_cancel();
  EXPECT_EQ(text_of(app->_pm->file), "Cancelling\u2026");
  EXPECT_TRUE(app->cancel_flag->load());
  app->_close_modal();
  app->_close_modal();
  EXPECT_FALSE(app->_pm.has_value());
}

// The run is held at its 20th copy until Cancel has been clicked, so the test does not depend on
// how fast copies are: the held copy still completes, and nothing after it starts.
TEST_F(ManualRunTest, CancelStopsAfterTheCurrentFile) {
  fs::path L = trees / "L", R = trees / "R";
  fs::create_directories(R);
  for (int i = 0; i < 40; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d", i);
    put(L / name, "data");
  }
  RunGate gate("f19");
  open_hosted();
  set_pairs({{L.string(), R.string()}});
  compare_and_wait();
  answer_boxes({"yes"});
  click(app->sync_btn);
  ASSERT_TRUE(wait_for([&] { return gate.reached() && app->_pm.has_value(); }));
  click_text(app->_pm->win, "Cancel");
  gate.release();
  ASSERT_TRUE(
      wait_for([&] { return !app->_pm && !app->busy && text_of(app->status).rfind("Done", 0) == 0; }));
  std::set<std::string> copied = files_below(R);
  EXPECT_EQ(copied.size(), 20u);
  EXPECT_TRUE(copied.count("f19"));
  EXPECT_EQ(text_of(app->status), "Done: 40 files compared, 20 actions planned.");
  std::shared_ptr<AutoManager> mgr = _get_auto_manager(interp);
  EXPECT_EQ(mgr->history.back().done, 20);
  for (const std::string& f : copied)
    EXPECT_EQ(f.find(".qstmp"), std::string::npos) << f;
}

// A name that is not UTF-8 shows in the progress window and in the failure box as the results
// list shows it: U+FFFD for the byte, not the byte read as Latin-1.
TEST_F(ManualRunTest, NamesThatAreNotUtf8ShowAsInTheList) {
  fs::path L = trees / "L", R = trees / "R";
  const std::string bad = "bad\xff.txt";
  put(L / bad, "x");
  put(L / "zz.txt", "z");
  // A folder where the file should go: its planned deletion empties it but for a file the default
  // patterns exclude, so the copy fails, also as root.
  put(R / bad / "inner", "deleted");
  put(R / bad / "Thumbs.db", "kept");
  RunGate gate("zz.txt");
  open_hosted();
  set_pairs({{L.string(), R.string()}});
  compare_and_wait();
  answer_boxes({"yes", "ok"});
  click(app->sync_btn);
  // Held at the last copy, the progress window shows the name before it.
  ASSERT_TRUE(wait_for([&] {
    return gate.reached() && app->_pm && text_of(app->_pm->file) == "bad\uFFFD.txt";
  })) << (app->_pm ? text_of(app->_pm->file) : std::string());
  gate.release();
  ASSERT_TRUE(wait_for([&] { return boxes.size() == 2; }));
  const std::string& msg = boxes[1].message;
  EXPECT_EQ(msg.rfind("1 of 3 actions failed:\n\nbad\uFFFD.txt \u2014 ", 0), 0u) << msg;
  EXPECT_NE(msg.find((R.string() + "/bad\uFFFD.txt").c_str()), std::string::npos) << msg;
  EXPECT_EQ(msg.find("\u00ff"), std::string::npos) << msg;
  ASSERT_TRUE(wait_for([&] { return !app->busy && !app->_pm; }));
}

TEST_F(ManualRunTest, FailuresAreListedAndTheNextRunWorks) {
  fs::path L = trees / "L", R = trees / "R";
  fs::create_directories(R);
  for (int i = 0; i < 14; ++i)
    put(L / "sub" / ("f" + std::to_string(i) + ".txt"), "x");
  put(L / "ok.txt", "ok");
  open_hosted();
  set_pairs({{L.string(), R.string()}});
  compare_and_wait();
  put(R / "sub", "a file where the folder should go");  // every copy below it fails, also as root
  answer_boxes({"yes", "ok"});
  click(app->sync_btn);
  ASSERT_TRUE(wait_for([&] { return boxes.size() == 2; }));
  EXPECT_EQ(boxes[1].title, "QOR Sync");
  EXPECT_EQ(boxes[1].message.rfind("14 of 15 actions failed:\n\nsub/f0.txt \u2014 ", 0), 0u)
      << boxes[1].message;
  EXPECT_EQ(boxes[1].message.substr(boxes[1].message.size() - 4), "\n\u2026");
  ASSERT_TRUE(wait_for([&] { return !app->busy && !app->_pm; }));
  EXPECT_EQ(_get_auto_manager(interp)->history.back().errs, 14);
  // The window is free again: after clearing the obstacle the next run works.
  fs::remove(R / "sub");
  compare_and_wait();
  synchronise();
  EXPECT_EQ(run({"diff", "-r", L.string(), R.string()}).exit_code, 0);
}

TEST_F(ManualRunTest, WaitsForOrPausesABackgroundRun) {
  fs::path L = trees / "L", R = trees / "R";
  fs::create_directories(R);
  put(L / "a.txt", "a");
  open_hosted();
  set_pairs({{L.string(), R.string()}});
  compare_and_wait();
  std::shared_ptr<AutoManager> mgr = _get_auto_manager(interp);
  mgr->running.insert("Nightly");  // a background job is under way

  // Wait: the run is pending until the job ends, then starts by itself.
  answer_boxes({"yes"});
  bool pressed = false, seen_heading = false;
  std::function<void()> look = [&] {
    seen_heading = find_text(win, "A background auto-sync is running").size() == 1;
    if (!seen_heading) interp.after(10, look);
  };
  look();
  press_when_shown("Wait", &pressed);
  click(app->sync_btn);  // returns once the dialog has its answer
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(seen_heading);
  EXPECT_EQ(text_of(app->status), "Waiting for the running sync to finish\u2026");
  ASSERT_TRUE(app->_pending_manual.has_value());
  answer_boxes({"ok"});
  click(app->sync_btn);  // a second one is refused
  ASSERT_TRUE(wait_for([&] { return boxes.size() == 2; }));
  EXPECT_EQ(boxes[1].message, "A manual sync is already waiting for the running sync to finish.");
  mgr->running.erase("Nightly");
  ASSERT_TRUE(wait_for([&] { return !app->_pending_manual && !app->busy && fs::exists(R / "a.txt"); }));

  // Pause: the manager is paused for the run and resumed after it.
  put(L / "b.txt", "b");
  compare_and_wait();
  mgr->running.insert("Nightly");
  answer_boxes({"yes"});
  pressed = false;
  press_when_shown("Pause auto", &pressed);
  click(app->sync_btn);
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(mgr->paused);
  EXPECT_TRUE(app->_manual_paused_auto);
  EXPECT_EQ(text_of(app->status), "Pausing background sync\u2026");
  mgr->running.erase("Nightly");  // the paused job stops after its current file
  ASSERT_TRUE(wait_for([&] { return fs::exists(R / "b.txt") && !app->busy && !app->_manual_paused_auto; }));
  EXPECT_FALSE(mgr->paused);

  // Cancel in the dialog leaves nothing behind.
  put(L / "c.txt", "c");
  compare_and_wait();
  mgr->running.insert("Nightly");
  answer_boxes({"yes"});
  std::string status = text_of(app->status);
  pressed = false;
  press_when_shown("Cancel", &pressed);
  click(app->sync_btn);
  EXPECT_TRUE(pressed);
  EXPECT_FALSE(app->_pending_manual.has_value());
  EXPECT_FALSE(mgr->paused);
  EXPECT_EQ(text_of(app->status), status);
  mgr->running.erase("Nightly");
}

TEST_F(ManualRunTest, ClosingDuringARunLeavesNoMarker) {
  fs::path L = trees / "L", R = trees / "R";
  fs::create_directories(R);
  for (int i = 0; i < 300; ++i)
    put(L / ("f" + std::to_string(i)), "data");
  open_hosted();
  set_pairs({{L.string(), R.string()}});
  compare_and_wait();
  std::shared_ptr<AutoManager> mgr = _get_auto_manager(interp);
  answer_boxes({"yes"});
  click(app->sync_btn);
  ASSERT_TRUE(wait_for([&] { return app->_pm.has_value(); }));
  EXPECT_TRUE(mgr->is_syncing());
  app->_on_close();
  app = nullptr;
  flush();
  EXPECT_FALSE(interp.window_exists(win));
  ASSERT_TRUE(wait_for([&] { return !mgr->is_syncing(); }));
  EXPECT_EQ(files_below(R).size(), 300u);  // the run went on to its end
  // A queued job is no longer held back by the closed window's run.
  put(trees / "J" / "j.txt", "j");
  fs::create_directories(trees / "JR");
  AutoManager::ms_per_minute = 5;
  mgr->set_job("Queued", 1, "mirror", {{(trees / "J").string(), (trees / "JR").string()}}, nullptr, true);
  ASSERT_TRUE(wait_for([&] { return fs::exists(trees / "JR" / "j.txt"); }));
  mgr->remove_job("Queued");
}

TEST_F(ManualRunTest, RefusedWhileBusyAndSafeWhenClosedUnderAQuestion) {
  fs::path L = trees / "L", R = trees / "R";
  fs::create_directories(R);
  put(L / "a.txt", "a");
  open_hosted();
  answer_boxes({"ok"});
  click(app->sync_btn);
  ASSERT_TRUE(wait_for([&] { return boxes.size() == 1; }));
  EXPECT_EQ(boxes[0].message, "Click Compare first.");
  set_pairs({{L.string(), R.string()}});
  compare_and_wait();
  // The window's own timed run works on the same folders: no manual run meanwhile.
  app->_auto_busy = true;
  answer_boxes({"ok"});
  click(app->sync_btn);
  ASSERT_TRUE(wait_for([&] { return boxes.size() == 2; }));
  EXPECT_EQ(boxes[1].message,
            "The automatic sync of this window is running. Synchronise again when it has finished.");
  EXPECT_FALSE(app->busy);
  app->_auto_busy = false;

  // The window closes while its question is open: the answer finds no window and starts nothing.
  std::string box = win + ".__tk__messagebox";
  std::function<void()> close_when_asked = [&] {
    if (!interp.window_exists(box)) return (void)interp.after(10, close_when_asked);
    app->_on_close();
  };
  interp.after(10, close_when_asked);
  click(app->sync_btn);
  app = nullptr;
  flush();
  EXPECT_FALSE(interp.window_exists(win));
  EXPECT_FALSE(_get_auto_manager(interp)->is_syncing());
  EXPECT_FALSE(fs::exists(R / "a.txt"));
}

// ---- A plan runs only in the folders the window shows ------------------------------------------

// What `find` lists below `root`: each entry's type, size, modification time and mode, in path order.
std::string listing(const fs::path& root) {
  auto r = run({"find", root.string(), "-mindepth", "1", "-printf", "%P\t%y\t%s\t%T@\t%m\n"});
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines)
    out += l + "\n";
  return out;
}

// The folders of `root` as they stand now, each as `find` lists it and copied whole by `cp -a`: a
// later change of a name, a size, a time or a byte shows.
class Snapshot {
 public:
  explicit Snapshot(const fs::path& root) : root_(root) {
    for (const auto& e : fs::directory_iterator(root))
      lists_[e.path().filename().string()] = listing(e.path());
    auto r = run({"cp", "-a", root.string() + "/.", copy_.str()});
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  }
  // The folders that differ from the snapshot now, by name.
  std::set<std::string> changed() const {
    std::set<std::string> out;
    for (const auto& [name, before] : lists_) {
      if (listing(root_ / name) != before ||
          run({"diff", "-r", "--no-dereference", (copy_ / name).string(), (root_ / name).string()})
                  .exit_code != 0)
        out.insert(name);
    }
    return out;
  }

 private:
  fs::path root_;
  std::map<std::string, std::string> lists_;
  TempDir copy_;
};

// Each change a window may see between a Compare and a Synchronise.
enum class Change {
  kNew,                  // the profile bar's New: a fresh profile, its rows cleared
  kTypedRightFolder,     // the first right folder typed over with another
  kBrowsedRightFolder,   // the first right folder chosen in the folder dialog
  kMode,                 // Update clicked
  kProfileOtherFolders,  // a profile with another pair chosen in the profile list
  kProfileSameFolders,   // a profile with the very same pairs chosen
  kConfigLoad,           // "Load config…" of a configuration with another pair
  kPairRemoved,          // the second pair's ✕
  kExcludeList,          // a pattern added in the exclude editor
};

struct ChangeCase {
  const char* name;
  Change change;
  const char* told;                     // the one line Synchronise answers with
  std::set<std::string> changed_after;  // the folders a Compare and Synchronise then change
  std::vector<std::pair<const char*, const char*>> mirrored;  // pairs that are alike after those
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name;
}

// The window opens on the profile "Show": L → R and L3 → R3 in mirror mode, whose plan copies two
// files into R and one into R3 and deletes two in R and one in R3. R2 is a folder a change puts on
// the screen instead; a mirror of L into it would delete both its files.
class PlanChanges : public ManualRunTest {
 protected:
  void SetUp() override {
    ManualRunTest::SetUp();
    const double t = 1700000000.0;
    put(trees / "L" / "a.txt", "a", t);
    put(trees / "L" / "changed.txt", "new text", t + 500);
    put(trees / "R" / "changed.txt", "old", t);
    put(trees / "R" / "gone1.txt", "g1", t);
    put(trees / "R" / "gone2.txt", "g2", t);
    put(trees / "R2" / "keep.txt", "kept", t);
    put(trees / "R2" / "extra.txt", "extra", t);
    put(trees / "L3" / "c.txt", "c", t);
    put(trees / "R3" / "doomed.txt", "d", t);
    auto pair = [&](const char* l, const char* r) {
      return nlohmann::ordered_json{{"left", folder(l)}, {"right", folder(r)}};
    };
    const nlohmann::ordered_json show = {pair("L", "R"), pair("L3", "R3")};
    const nlohmann::ordered_json profiles = {
        {"profiles",
         {{{"name", "Show"}, {"mode", "mirror"}, {"pairs", show}},
          {{"name", "Other"}, {"mode", "mirror"}, {"pairs", {pair("L", "R2")}}},
          {{"name", "Twin"}, {"mode", "mirror"}, {"pairs", show}}}},
        {"current", "Show"}};
    put(testing::settings_dir() / "profiles.json", profiles.dump(2));
    put(elsewhere / "other.json",
        nlohmann::ordered_json{{"mode", "mirror"}, {"pairs", {pair("L", "R2")}}}.dump(2));
  }
  std::string folder(const char* name) { return (trees / name).string(); }
  // With the background job "Nightly" running: Synchronise, Yes to its question and `choice` in the
  // dialog that asks how to run beside it. True once the dialog had its answer.
  bool confirm_beside_nightly(const std::string& choice) {
    _get_auto_manager(interp)->running.insert("Nightly");
    answer_boxes({"yes"});
    bool pressed = false;
    press_when_shown(choice, &pressed);
    click(app->sync_btn);
    return pressed;
  }

  // The entry and the browse button of one side of a pair row.
  std::pair<std::string, std::string> side(const PairRow& row, bool right) {
    const std::vector<std::string> parts = list({"pack", "slaves", row.frame});
    const std::vector<std::string> field = list({"pack", "slaves", parts.at(right ? 4 : 1)});
    return {field.at(0), field.at(1)};
  }
  // A click into an entry, then keys pressed there as a user types them.
  void type_keys(const std::string& entry, std::initializer_list<const char*> keysyms) {
    click(entry);
    get({"focus", "-force", entry});
    for (const char* k : keysyms) {
      get({"event", "generate", entry, "<KeyPress>", "-keysym", k});
      get({"event", "generate", entry, "<KeyRelease>", "-keysym", k});
    }
    interp.update();
  }
  // Opens the profile list with a click and clicks `name` in it.
  void choose_profile(const std::string& name) {
    click(app->profile_combo);
    const std::string lb = app->profile_combo + ".popdown.f.l";
    ASSERT_TRUE(wait_for(
        [&] {
          return interp.window_exists(lb) && get({"winfo", "viewable", lb}) == "1";
        },
        10s));
    const std::vector<std::string> names = list({app->profile_combo, "cget", "-values"});
    const auto at = std::find(names.begin(), names.end(), name);
    ASSERT_NE(at, names.end()) << name;
    const std::vector<std::string> box = list({lb, "bbox", static_cast<int>(at - names.begin())});
    ASSERT_EQ(box.size(), 4u);
    const int x = std::stoi(box[0]) + std::stoi(box[2]) / 2, y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
    get({"event", "generate", lb, "<Motion>", "-x", x, "-y", y});
    get({"event", "generate", lb, "<ButtonPress-1>", "-x", x, "-y", y});
    get({"event", "generate", lb, "<ButtonRelease-1>", "-x", x, "-y", y});
    interp.update();
  }
  // Answers Tk's dialog `name` of the window once it shows: `path` typed into its field and its
  // OK pressed, `presses` times (the folder chooser goes into a folder at the first, takes it at
  // the second).
  void answer_dialog(const std::string& name, const std::string& path, int presses, bool* done) {
    interp.after(10, [this, name, path, presses, done] {
      const std::string dialog = win + "." + name;
      if (!interp.window_exists(dialog) || get({"winfo", "ismapped", dialog}) != "1")
        return answer_dialog(name, path, presses, done);
      get({dialog + ".contents.f2.ent", "delete", 0, "end"});
      get({dialog + ".contents.f2.ent", "insert", 0, path});
      get({dialog + ".contents.f2.ok", "invoke"});
      if (presses > 1) return answer_dialog(name, path, presses - 1, done);
      *done = true;
    });
  }

  void make(Change change) {
    bool done = false;
    switch (change) {
      case Change::kNew:
        answer_name("Fresh", &done);
        click_text(win, "New");
        ASSERT_TRUE(done);
        ASSERT_EQ(app->pairs.size(), 1u);
        EXPECT_EQ(app->pairs[0]->right->get(), "");
        break;
      case Change::kTypedRightFolder:
        type_keys(side(*app->pairs[0], true).first, {"End", "2"});
        ASSERT_EQ(app->pairs[0]->right->get(), folder("R2"));
        break;
      case Change::kBrowsedRightFolder:
        answer_dialog("__tk_choosedir", folder("R2"), 2, &done);
        click(side(*app->pairs[0], true).second);
        ASSERT_TRUE(done);
        ASSERT_EQ(app->pairs[0]->right->get(), folder("R2"));
        break;
      case Change::kMode:
        click_text(win, "Update");
        ASSERT_EQ(app->mode_var.get(), "update");
        break;
      case Change::kProfileOtherFolders:
        choose_profile("Other");
        ASSERT_EQ(app->profile_var.get(), "Other");
        ASSERT_EQ(app->pairs[0]->right->get(), folder("R2"));
        break;
      case Change::kProfileSameFolders:
        choose_profile("Twin");
        ASSERT_EQ(app->profile_var.get(), "Twin");
        break;
      case Change::kConfigLoad:
        answer_dialog("__tk_filedialog", (elsewhere / "other.json").string(), 1, &done);
        click_text(win, "Load config\u2026");
        ASSERT_TRUE(done);
        ASSERT_EQ(app->pairs.size(), 1u);
        ASSERT_EQ(app->pairs[0]->right->get(), folder("R2"));
        break;
      case Change::kPairRemoved:
        click(list({"pack", "slaves", app->pairs[1]->frame}).back());
        ASSERT_EQ(app->pairs.size(), 1u);
        break;
      case Change::kExcludeList: {
        click_text(win, "Exclude\u2026");
        const std::string editor = get({"winfo", "toplevel", find_text(win, "NEVER SYNCED").at(0)});
        std::string txt;
        for (const std::string& w : list({"winfo", "children", editor})) {
          for (const std::string& c : list({"winfo", "children", w}))
            if (get({"winfo", "class", c}) == "Text") txt = c;
        }
        ASSERT_FALSE(txt.empty());
        get({txt, "insert", "end", "\nchanged.txt"});
        press_text(editor, "\u25b6  Save");
        break;
      }
    }
  }

  TempDir elsewhere;  // the loaded configuration, outside the folders synchronised
};

class PlanChangeTest : public PlanChanges, public ::testing::WithParamInterface<ChangeCase> {};

// After each change the plan of the last comparison is refused in one line and no file changes
// anywhere; a Compare then plans for what the window shows, and its Synchronise changes only the
// right folders on the screen.
TEST_P(PlanChangeTest, SynchroniseActsOnlyOnTheFoldersShown) {
  const ChangeCase& c = GetParam();
  open_hosted();
  ASSERT_EQ(app->profile_var.get(), "Show");
  compare_and_wait();
  ASSERT_EQ(text_of(app->count_lbl).rfind("6 actions \u00b7 3 deletions", 0), 0u) << text_of(app->count_lbl);
  make(c.change);
  if (HasFatalFailure()) return;
  const Snapshot before(trees.path());
  const std::string status = text_of(app->status);
  answer_boxes({"ok|yes"});  // a question whether to run would be answered yes
  click(app->sync_btn);
  ASSERT_TRUE(wait_for([&] { return boxes.size() == 1; }));
  EXPECT_EQ(boxes[0].title, "QOR Sync");
  ASSERT_EQ(boxes[0].message, c.told);
  flush();
  EXPECT_FALSE(app->busy);
  EXPECT_FALSE(app->_pm.has_value());
  EXPECT_EQ(text_of(app->status), status);
  ASSERT_EQ(before.changed(), std::set<std::string>{});
  if (c.change == Change::kNew) return;  // nothing on the screen to compare

  compare_and_wait();
  synchronise();
  EXPECT_EQ(boxes.back().title, "Synchronise");
  EXPECT_EQ(before.changed(), c.changed_after);
  for (const auto& [l, r] : c.mirrored) {
    auto diff = run({"diff", "-r", folder(l), folder(r)});
    EXPECT_EQ(diff.exit_code, 0) << l << " " << r << diff.out;
  }
}

const char* const kFoldersChanged = "The folder pairs changed since the last Compare. Click Compare first.";

INSTANTIATE_TEST_SUITE_P(
    EachChange, PlanChangeTest,
    ::testing::Values(
        ChangeCase{"New", Change::kNew, kFoldersChanged, {}, {}},
        ChangeCase{"TypedRightFolder",
                   Change::kTypedRightFolder,
                   kFoldersChanged,
                   {"R2", "R3"},
                   {{"L", "R2"}, {"L3", "R3"}}},
        ChangeCase{"BrowsedRightFolder",
                   Change::kBrowsedRightFolder,
                   kFoldersChanged,
                   {"R2", "R3"},
                   {{"L", "R2"}, {"L3", "R3"}}},
        ChangeCase{"Mode",
                   Change::kMode,
                   "The mode changed since the last Compare. Click Compare first.",
                   {"R", "R3"},
                   {}},
        ChangeCase{
            "ProfileWithOtherFolders", Change::kProfileOtherFolders, kFoldersChanged, {"R2"}, {{"L", "R2"}}},
        ChangeCase{"ProfileWithTheSameFolders",
                   Change::kProfileSameFolders,
                   "The profile changed since the last Compare. Click Compare first.",
                   {"R", "R3"},
                   {{"L", "R"}, {"L3", "R3"}}},
        ChangeCase{"ConfigLoad", Change::kConfigLoad, kFoldersChanged, {"R2"}, {{"L", "R2"}}},
        ChangeCase{"PairRemoved", Change::kPairRemoved, kFoldersChanged, {"R"}, {{"L", "R"}}},
        ChangeCase{"ExcludeList",
                   Change::kExcludeList,
                   "The exclude list changed since the last Compare. Click Compare first.",
                   {"R", "R3"},
                   {{"L3", "R3"}}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// What the user undoes, and what only names the window otherwise, keeps the plan with the user's own
// edits: a folder typed over and typed back (with a "/" more), another mode clicked and the first
// clicked again, the exclude list saved as it was, the profile deleted and the window saved under a
// new name. The run then does what the list showed, in the folders the question names.
TEST_F(PlanChanges, ChangesUndoneOrOnlyNamedKeepThePlanAndItsEdits) {
  open_hosted();
  compare_and_wait();
  act_on_row("gone1.txt", "skip");
  ASSERT_EQ(text_of(app->count_lbl).rfind("5 actions \u00b7 2 deletions", 0), 0u) << text_of(app->count_lbl);

  const std::string right = side(*app->pairs[0], true).first;
  type_keys(right, {"End", "2"});
  type_keys(right, {"End", "BackSpace", "slash"});
  ASSERT_EQ(app->pairs[0]->right->get(), folder("R") + "/");
  click_text(win, "Update");
  click_text(win, "Mirror");
  click_text(win, "Exclude\u2026");
  press_text(get({"winfo", "toplevel", find_text(win, "NEVER SYNCED").at(0)}), "\u25b6  Save");
  answer_boxes({"yes"});
  click_text(win, "Delete");
  ASSERT_EQ(app->profile_var.get(), "");
  bool named = false;
  answer_name("Renamed", &named);
  click_text(win, "Save");
  ASSERT_TRUE(named);
  ASSERT_EQ(app->profile_var.get(), "Renamed");

  const Snapshot before(trees.path());
  const std::size_t seen = boxes.size();
  synchronise();
  ASSERT_EQ(boxes.size(), seen + 1);
  EXPECT_EQ(boxes.back().title, "Synchronise");
  EXPECT_EQ(boxes.back().message,
            "Run 5 actions?\n\nTotal to transfer: 10 B\n\nFolders to change:\n" + folder("R") +
                "  \u2014  2 copies, 1 deletion\n" + folder("R3") +
                "  \u2014  1 copy, 1 deletion\n\n\u26a0 Including 2 DELETIONS \u2014 this "
                "cannot be undone.");
  EXPECT_EQ(before.changed(), (std::set<std::string>{"R", "R3"}));
  EXPECT_EQ(testing::files_below(trees / "R"), (std::set<std::string>{"a.txt", "changed.txt", "gone1.txt"}));
  EXPECT_EQ(testing::slurp(trees / "R" / "changed.txt"), "new text");
  EXPECT_EQ(run({"diff", "-r", folder("L3"), folder("R3")}).exit_code, 0);
  EXPECT_EQ(_get_auto_manager(interp)->history.back().name, "Renamed (manual)");
}

// A run confirmed while a background sync runs waits; when the folders shown change meanwhile it
// does not start, says so, and the background jobs paused for it go on. Typed back before it starts,
// it runs.
TEST_F(PlanChanges, AWaitingRunDoesNotStartInFoldersNoLongerShown) {
  open_hosted();
  compare_and_wait();
  std::shared_ptr<AutoManager> mgr = _get_auto_manager(interp);
  ASSERT_TRUE(confirm_beside_nightly("Pause auto"));
  ASSERT_TRUE(app->_pending_manual.has_value());
  ASSERT_TRUE(mgr->paused);
  const std::string right = side(*app->pairs[0], true).first;
  type_keys(right, {"End", "2"});
  const Snapshot before(trees.path());
  mgr->running.erase("Nightly");
  ASSERT_TRUE(wait_for([&] { return !app->_pending_manual; }));
  flush();
  EXPECT_EQ(text_of(app->status),
            "Manual sync not started: the folder pairs changed while it waited. Click Compare first.");
  EXPECT_FALSE(app->busy);
  EXPECT_FALSE(app->_pm.has_value());
  EXPECT_FALSE(app->_manual_paused_auto);
  EXPECT_FALSE(mgr->paused);
  EXPECT_FALSE(mgr->is_syncing());
  EXPECT_EQ(before.changed(), std::set<std::string>{});

  // Typed back while it waits: the run starts once the background sync ends.
  type_keys(right, {"End", "BackSpace"});
  ASSERT_TRUE(confirm_beside_nightly("Wait"));
  type_keys(right, {"End", "2"});
  type_keys(right, {"End", "BackSpace"});
  mgr->running.erase("Nightly");
  ASSERT_TRUE(wait_for([&] { return !app->_pending_manual && !app->busy && !app->_pm; }));
  ASSERT_TRUE(wait_for([&] { return text_of(app->status).rfind("Done", 0) == 0; }));
  EXPECT_EQ(before.changed(), (std::set<std::string>{"R", "R3"}));
  EXPECT_EQ(run({"diff", "-r", folder("L"), folder("R")}).exit_code, 0);
}

// The question names the folders a run changes, each with its copies and deletions, the target of a
// two-way copy to the left included: a few of them, the rest counted; a long path by its start and
// end, a control character in a name as its visible sign. Answered no, nothing changes.
TEST_F(ManualRunTest, TheQuestionNamesTheFoldersItChanges) {
  const std::string long_name = "a folder with a rather long name, deep in the shows of the season - right";
  const fs::path Llong = trees / "left", Rlong = trees / long_name, L2 = trees / "L2\nnext";
  put(Llong / "a.txt", "a");
  fs::create_directories(Rlong);
  fs::create_directories(L2);
  put(trees / "R2" / "b.txt", "b");
  put(trees / "L3" / "c.txt", "c");
  put(trees / "R3" / "d.txt", "d");
  std::vector<std::pair<std::string, std::string>> ps = {{Llong.string(), Rlong.string()},
                                                         {L2.string(), (trees / "R2").string()},
                                                         {(trees / "L3").string(), (trees / "R3").string()}};
  for (const char* n : {"4", "5", "6"}) {
    put(trees / (std::string("L") + n) / "e.txt", "e");
    fs::create_directories(trees / (std::string("R") + n));
    ps.emplace_back((trees / (std::string("L") + n)).string(), (trees / (std::string("R") + n)).string());
  }
  open_hosted();
  set_pairs(ps);
  click_text(win, "Two-way");
  compare_and_wait();
  act_on_row("d.txt", "delete right");
  const Snapshot before(trees.path());
  answer_boxes({"no"});
  click(app->sync_btn);
  ASSERT_TRUE(wait_for([&] { return boxes.size() == 1; }));
  const std::string r = Rlong.string();
  ASSERT_GT(r.size(), 60u);
  EXPECT_EQ(boxes[0].message,
            "Run 7 actions?\n\nTotal to transfer: 6 B\n\nFolders to change:\n" + r.substr(0, 20) + "\u2026" +
                r.substr(r.size() - 39) + "  \u2014  1 copy\n" + trees.str() +
                "/L2\u240anext  \u2014  1 copy\n" + (trees / "R3").string() +
                "  \u2014  1 copy, 1 deletion\n" + (trees / "R4").string() +
                "  \u2014  1 copy\nand 2 more folders\n\n\u26a0 Including 1 DELETIONS \u2014 this "
                "cannot be undone.");
  flush();
  EXPECT_FALSE(app->busy);
  EXPECT_EQ(before.changed(), std::set<std::string>{});
}

}  // namespace
}  // namespace qorsync
