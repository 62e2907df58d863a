// The automatic job manager and the window's automatic modes, with the job minute shortened to a
// few milliseconds so timers fire at once: jobs run on their own threads, go on after the window
// closes, wait their turn when queued, pause and resume around a manual run and keep a history; a
// job whose folder is missing says so.
#include <gtest/gtest.h>

#include <climits>

#include "qorsync/window/tests/window_fixture.h"

namespace qorsync {
namespace {

using testing::put;
using qor::test::TempDir;
namespace fs = std::filesystem;

class AutoJobsTest : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    AutoManager::ms_per_minute = 5;
    mgr = _get_auto_manager(interp);
    mgr->on_event = [this](const std::string& name, const std::string& kind, long long done,
                           const ErrorList& errs) {
      events.push_back(name + " " + kind + " " + std::to_string(done) + " " + std::to_string(errs.size()));
    };
  }
  void TearDown() override {
    for (const std::string& n : mgr->active_names())
      mgr->remove_job(n);
    // Runs still going end before the next test, so none reports into it.
    ASSERT_TRUE(wait_for([&] { return mgr->running.empty(); }));
    WindowTest::TearDown();
  }
  FolderPair pair(const char* l, const char* r) {
    fs::create_directories(trees / l);
    fs::create_directories(trees / r);
    return {(trees / l).string(), (trees / r).string()};
  }

  TempDir trees;
  std::shared_ptr<AutoManager> mgr;
  std::vector<std::string> events;
};

TEST_F(AutoJobsTest, JobsFireOnTheirTimersAndRecordHistory) {
  put(trees / "L" / "a.txt", "a");
  put(trees / "R" / "extra.txt", "x");
  mgr->set_job("Mirror", 1, "mirror", {pair("L", "R")}, nullptr, false);
  ASSERT_TRUE(wait_for([&] { return !mgr->history.empty(); }));
  EXPECT_TRUE(fs::exists(trees / "R" / "a.txt"));
  EXPECT_FALSE(fs::exists(trees / "R" / "extra.txt"));
  EXPECT_EQ(mgr->history[0].name, "Mirror");
  EXPECT_EQ(mgr->history[0].done, 2);
  EXPECT_EQ(mgr->history[0].errs, 0);
  // "start", a progress for every whole percent that changed, then "done".
  auto done = std::find(events.begin(), events.end(), "Mirror done 2 0");
  ASSERT_NE(done, events.end());
  EXPECT_EQ(std::vector<std::string>(events.begin(), done + 1),
            (std::vector<std::string>{"Mirror start 0 0", "Mirror progress 100 0", "Mirror done 2 0"}));
  // It keeps firing.
  ASSERT_TRUE(wait_for([&] { return mgr->history.size() >= 3; }));
  EXPECT_EQ(mgr->history[2].done, 0);
}

TEST_F(AutoJobsTest, MissingFolderIsReportedAndNothingIsDeleted) {
  put(trees / "R" / "keep.txt", "k");
  FolderPair p{(trees / "unplugged").string(), (trees / "R").string()};
  mgr->set_job("Backup", 1, "mirror", {p}, nullptr, false);
  ASSERT_TRUE(wait_for([&] { return !mgr->history.empty(); }));
  EXPECT_EQ(mgr->history[0].errs, 1);
  EXPECT_NE(std::find(events.begin(), events.end(), "Backup done 0 1"), events.end());
  EXPECT_TRUE(fs::exists(trees / "R" / "keep.txt"));
  SyncRunResult r = run_unattended({p}, "mirror", {}, nullptr, nullptr);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].second, p.left + " \u2192 " + p.right + ": folder not available");

  // An empty left side (an unmounted disk leaves its bare folder) deletes nothing either.
  fs::create_directories(trees / "emptied");
  r = run_unattended({{(trees / "emptied").string(), p.right}}, "mirror", {}, nullptr, nullptr);
  EXPECT_EQ(r.done, 0);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(fs::exists(trees / "R" / "keep.txt"));
}

TEST_F(AutoJobsTest, QueuedJobsWaitForAManualRunAndPausedJobsResume) {
  put(trees / "L" / "a.txt", "a");
  std::uint64_t manual = mgr->begin_manual();
  mgr->set_job("__manual__", 1, "mirror", {pair("L", "R")}, nullptr, true);  // a name like the marker
  ASSERT_TRUE(wait_for([&] { return mgr->_queue.size() == 1; }));
  // Further firings do not queue it twice, and it does not run while the manual run lasts.
  bool fired_again = false;
  interp.after(60, [&] { fired_again = true; });
  ASSERT_TRUE(wait_for([&] { return fired_again; }));
  EXPECT_EQ(mgr->_queue, std::vector<std::string>{"__manual__"});
  EXPECT_TRUE(mgr->history.empty());
  mgr->end_manual(manual);
  ASSERT_TRUE(wait_for([&] { return !mgr->history.empty(); }));
  EXPECT_TRUE(fs::exists(trees / "R" / "a.txt"));
  mgr->remove_job("__manual__");
  ASSERT_TRUE(wait_for([&] { return mgr->running.empty(); }));

  // A parallel job starts during a manual run; pause stops firings, resume takes them up again.
  manual = mgr->begin_manual();
  mgr->set_job("Parallel", 1, "mirror", {pair("L", "R2")}, nullptr, false);
  ASSERT_TRUE(wait_for([&] { return fs::exists(trees / "R2" / "a.txt"); }));
  mgr->pause();
  ASSERT_TRUE(wait_for([&] { return mgr->running.empty(); }));  // a run under way stops after its file
  std::size_t seen = mgr->history.size();
  fired_again = false;
  interp.after(60, [&] { fired_again = true; });
  ASSERT_TRUE(wait_for([&] { return fired_again; }));
  EXPECT_EQ(mgr->history.size(), seen);  // firings while paused are dropped
  mgr->end_manual(manual);
  mgr->resume();
  EXPECT_FALSE(mgr->paused);
  ASSERT_TRUE(wait_for([&] { return mgr->history.size() > seen; }));
}

TEST_F(AutoJobsTest, RulesOfTheManager) {
  AutoManager::ms_per_minute = 60000;
  struct Minutes {
    long long in, want;
  };
  for (Minutes m : {Minutes{0, 1}, {-5, 1}, {2, 2}, {100000, 100000}}) {
    mgr->set_job("m", m.in, "mirror", {}, nullptr, false);
    EXPECT_EQ(mgr->find("m")->minutes, m.want);
  }
  // A very long interval is waited for in steps; the timer is armed, not fired at once.
  EXPECT_TRUE(mgr->find("m")->has_timer);
  EXPECT_GT(mgr->find("m")->remaining_ms, 0);
  mgr->set_job("m", 1, "mirror", {{"", "/r"}, {"/l", ""}}, nullptr, false);
  EXPECT_TRUE(mgr->find("m")->pairs.empty());
  mgr->remove_job("m");
  EXPECT_EQ(mgr->find("m"), nullptr);

  const std::pair<nlohmann::ordered_json, long long> stored[] = {
      {20, 20},    {2.9, 2},    {true, 1},     {"20", 20},
      {"2.5", 15}, {"abc", 15}, {nullptr, 15}, {nlohmann::ordered_json::array(), 15},
      // Past the integer range: the longest interval (or, below it, the shortest after the clamp).
      {nlohmann::ordered_json::parse("18446744073709551615"), LLONG_MAX},
      {nlohmann::ordered_json::parse("9223372036854775808"), LLONG_MAX},
      {nlohmann::ordered_json::parse("9223372036854775807"), LLONG_MAX},
      {nlohmann::ordered_json::parse("1e30"), LLONG_MAX}, {nlohmann::ordered_json::parse("-1e30"), LLONG_MIN},
      {"99999999999999999999", LLONG_MAX}, {" -99999999999999999999 ", LLONG_MIN}, {"9_9", 99},
      {"1__0", 15}, {"99999999999999999999x", 15}};
  for (const auto& [v, want] : stored)
    EXPECT_EQ(stored_minutes(v), want) << v.dump();
  // Both stored forms of "never" arm the same long timer.
  mgr->set_job("m", stored_minutes(nlohmann::ordered_json::parse("18446744073709551615")), "mirror", {}, nullptr,
               false);
  long long wrapped = mgr->find("m")->minutes;
  mgr->set_job("m", stored_minutes(nlohmann::ordered_json::parse("9223372036854775807")), "mirror", {}, nullptr,
               false);
  EXPECT_EQ(wrapped, mgr->find("m")->minutes);
  EXPECT_GT(wrapped, 1000000);
  mgr->remove_job("m");

  struct Pct {
    std::int64_t fd, ft, bd, bt;
    int want;
  };
  for (Pct p : {Pct{1, 3, 333, 1000, 33},
                {3, 3, 999, 1000, 99},
                {3, 3, 1000, 1000, 100},
                {1, 4, 0, 0, 25},
                {0, 0, 0, 0, 0},
                {9, 4, 0, 0, 100}}) {
    SyncProgress d;
    d.files_done = p.fd;
    d.files_total = p.ft;
    d.bytes_done = p.bd;
    d.bytes_total = p.bt;
    EXPECT_EQ(progress_percent(d), p.want);
  }

  for (int i = 0; i < 401; ++i)
    mgr->log("run " + std::to_string(i), i, i % 3);
  ASSERT_EQ(mgr->history.size(), 400u);
  EXPECT_EQ(mgr->history.front().name, "run 1");
  SyncHistoryEntry h{0, "Nightly", 3, 0};
  std::string line = history_line(h);
  EXPECT_EQ(line.substr(19), "   Nightly" + std::string(19, ' ') + "  3 action(s)");
  h.errs = 2;
  h.name = std::string(30, 'n');
  EXPECT_EQ(history_line(h).substr(19), "   " + std::string(30, 'n') + "  3 action(s)  \u00b7 2 error(s)");

  // One manager per root.
  EXPECT_EQ(_get_auto_manager(interp), mgr);
}

TEST_F(AutoJobsTest, BackgroundProfilesRunOnAfterTheWindowCloses) {
  put(trees / "L" / "a.txt", "a");
  FolderPair p = pair("L", "R");
  fs::create_directories(testing::settings_dir());
  nlohmann::ordered_json profiles = {
      {"current", "Night"},
      {"geometry", ""},
      {"profiles",
       {{{"name", "Night"},
         {"mode", "mirror"},
         {"pairs", {{{"left", p.left}, {"right", p.right}}}},
         {"auto", {{"enabled", true}, {"minutes", "abc"}, {"mode", "background"}}}}}}};
  put(testing::settings_dir() / "profiles.json", profiles.dump());
  mgr->on_event = nullptr;
  open_hosted();
  EXPECT_EQ(mgr->active_names(), std::vector<std::string>{"Night"});
  EXPECT_EQ(mgr->find("Night")->minutes, 15);  // an interval that is no number
  mgr->set_job("Night", 1, "mirror", {p}, nullptr, false);
  ASSERT_TRUE(wait_for([&] { return !mgr->history.empty(); }));
  EXPECT_EQ(text_of(app->auto_status).rfind("\u25cf \"Night\" synced ", 0), 0u) << text_of(app->auto_status);
  app->_on_close();
  app = nullptr;
  flush();
  EXPECT_EQ(mgr->on_event, nullptr);
  // The job goes on without the window.
  put(trees / "L" / "b.txt", "b");
  ASSERT_TRUE(wait_for([&] { return fs::exists(trees / "R" / "b.txt"); }));
  std::size_t n = mgr->history.size();
  ASSERT_TRUE(wait_for([&] { return mgr->history.size() > n + 1; }));
}

TEST_F(AutoJobsTest, StoredValuesCannotMakeJobsRunWild) {
  FolderPair p = pair("L", "R");
  put(trees / "L" / "a.txt", "a");
  auto profile = [&](const char* name, nlohmann::ordered_json enabled, nlohmann::ordered_json minutes) {
    return nlohmann::ordered_json{
        {"name", name},
        {"mode", "mirror"},
        {"pairs", {{{"left", p.left}, {"right", p.right}}}},
        {"auto", {{"enabled", enabled}, {"minutes", minutes}, {"mode", "background"}}}};
  };
  fs::create_directories(testing::settings_dir());
  nlohmann::ordered_json profiles = {
      {"current", ""},
      {"geometry", ""},
      {"profiles",
       {profile("Wild", true, 9223372036854775807LL), profile("Tick", true, 1), profile("Text", "false", 1),
        profile("Number", 1, 1), profile("Null", nullptr, 1)}}};
  put(testing::settings_dir() / "profiles.json", profiles.dump());
  open_hosted();
  // Only a JSON true switches a job on.
  EXPECT_EQ(mgr->active_names(), (std::vector<std::string>{"Wild", "Tick"}));
  AutoJob* wild = mgr->find("Wild");
  ASSERT_NE(wild, nullptr);
  EXPECT_EQ(wild->minutes, 9223372036854775807LL);
  EXPECT_TRUE(wild->has_timer);
  EXPECT_GT(wild->remaining_ms, 0);
  // The one-minute job fires again and again meanwhile; the huge interval never does.
  auto runs_of = [&](const std::string& name) {
    return std::count_if(mgr->history.begin(), mgr->history.end(),
                         [&](const SyncHistoryEntry& h) { return h.name == name; });
  };
  ASSERT_TRUE(wait_for([&] { return runs_of("Tick") >= 3; }));
  EXPECT_EQ(runs_of("Wild"), 0);

  // Loading a profile whose switch is a text leaves the window's own timer off.
  app->_apply_profile(profile("Text", "false", 1));
  EXPECT_FALSE(app->auto_var.get_bool());
  app->_apply_profile(profile("Tick", true, 1));
  EXPECT_TRUE(app->auto_var.get_bool());
}

TEST_F(AutoJobsTest, WindowTimerRunsTheShownPairs) {
  put(trees / "L" / "a.txt", "a");
  FolderPair p = pair("L", "R");
  open_hosted();
  set_pairs({{p.left, " " + p.right}});
  app->auto_min_var.set(" 1 ");
  click_text(win, "Auto every");
  EXPECT_TRUE(app->auto_var.get_bool());
  EXPECT_EQ(text_of(app->auto_status).rfind("\u25cf AUTO", 0), 0u);
  // The first run copies the file; later ticks find nothing to do.
  ASSERT_TRUE(wait_for([&] { return !mgr->history.empty(); }));
  EXPECT_TRUE(fs::exists(trees / "R" / "a.txt"));
  EXPECT_EQ(mgr->history[0].name, "\u2014 (auto)");
  EXPECT_EQ(mgr->history[0].done, 1);
  std::string status = text_of(app->status);
  EXPECT_EQ(status.rfind("Auto-sync ", 0), 0u) << status;
  EXPECT_TRUE(status.ends_with(" \u2014 " + std::to_string(mgr->history.back().done) + " actions."))
      << status;
  // Background mode without a saved profile is refused and the tick goes off again.
  click_text(win, "Auto every");
  app->auto_mode.set("background");
  answer_boxes({"ok"});
  click_text(win, "Auto every");
  ASSERT_TRUE(wait_for([&] { return !boxes.empty(); }));
  EXPECT_EQ(
      boxes[0].message,
      "Background auto works per profile. Save this as a profile first (New / Save), then enable auto.");
  EXPECT_FALSE(app->auto_var.get_bool());

  struct M {
    const char* text;
    int want;
  };
  for (M m : {M{"", 15},
              {"abc", 15},
              {"nan", 15},
              {"0", 1},
              {"-5", 1},
              {"2.9", 2},
              {"99999", 1440},
              {" 30 ", 30},
              {"1e3", 1000},
              {"0x1A", 15}}) {
    app->auto_min_var.set(m.text);
    EXPECT_EQ(app->_auto_minutes(), m.want) << m.text;
  }
}

}  // namespace
}  // namespace qorsync
