// The manual sync, driven like a user: Synchronise asks, runs with the progress window and ends
// with the folders as the plan said; cancel, failures, waiting for and pausing background jobs,
// and closing the window during a run.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "qorsync/window/tests/window_fixture.h"

namespace qorsync {
namespace {

using testing::files_below;
using testing::put;
using testing::run;
using qor::test::TempDir;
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
  // after it are over.
  void synchronise() {
    answer_boxes({"yes"});
    std::size_t seen = boxes.size();
    click(app->sync_btn);
    ASSERT_TRUE(wait_for([&] { return boxes.size() > seen; }));
    ASSERT_TRUE(wait_for([&] { return !app->busy && !app->_pm && app->entries_by_pair.size() > 0; }));
  }
  std::string pump_text() { return text_of(app->status); }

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
  EXPECT_EQ(boxes[0].message,
            "Run 5 actions?\n\nTotal to transfer: 2.9 KB\n\n\u26a0 Including 2 DELETIONS \u2014 this cannot "
            "be undone.");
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

}  // namespace
}  // namespace qorsync
