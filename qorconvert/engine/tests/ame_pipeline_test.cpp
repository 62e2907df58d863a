/*
 * Checks how clips travel through Adobe Media Encoder watch folders, from the path and name rules
 * up to whole jobs run against a simulated encoder. The early cases call one step at a time:
 * choosing a route, testing a result for open writers, moving it, waiting for it, cleaning up. The
 * hand-off cases then chain those steps, with real ffmpeg clips, and read the outcome from the
 * message queue, the simulator's job records and the files on disk. Waits run on a stepped clock,
 * so expected pause counts are exact and long budgets pass quickly. Each case works in its own
 * temporary folders, and a fixture's context points at that fixture's queue and cancel token.
 */
#include "qorconvert/engine/ame_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "qorconvert/core/definitions.h"
#include "qorconvert/tests/ame_simulator.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/test_support.h"

namespace qorconvert::testing {
namespace {

using namespace std::chrono_literals;
using qorconvert::test::read_file;
using qorconvert::test::ScopedEnv;
using qorconvert::test::wait_until;
using qorconvert::test::write_file;

// Written in lower case, yet plan_ame_clean matches them in any case: a folder named AUSGABE is
// spared below.
const std::set<std::string> kOutputNames = {"output", "sortie", "uitvoer", "salida", "ausgabe"};

// Time as the waits see it: each pause moves it on by the pause asked for; the real pause is short,
// so a simulated Media Encoder gets many polls per writing step.
class StepClock : public AmeClock {
 public:
  // With 0 ms a pause returns at once, which suits cases whose files change only inside on_pause.
  // Cases with a simulated encoder need a real delay, as that encoder works in real time.
  explicit StepClock(std::chrono::milliseconds real = 0ms) : real_(real) {}
  double now() override {
    std::lock_guard lock(m_);
    return t_;
  }
  void pause(double s, const platform::CancelToken* cancel) override {
    int n;
    {
      std::lock_guard lock(m_);
      // Time moves only here, so a wait's elapsed time depends on its pauses and not on how fast
      // the machine is.
      t_ += s;
      // Counted from 1 and taken under the lock, so the callback gets the number of the pause now
      // running.
      n = ++pauses_;
    }
    // Called after the lock is released, because m_ is not recursive: a callback that asked for
    // now() or pauses() would otherwise deadlock. It runs before the real sleep, and what it
    // changes is in place for the next poll.
    if (on_pause) on_pause(n);
    if (real_ > 0ms) {
      // Sleeping on the token lets a cancel cut the real pause short.
      if (cancel)
        cancel->wait_for(real_);
      else
        std::this_thread::sleep_for(real_);
    }
  }
  int pauses() {
    std::lock_guard lock(m_);
    return pauses_;
  }
  std::function<void(int)> on_pause;

 private:
  std::mutex m_;
  double t_ = 1000.0;
  int pauses_ = 0;
  std::chrono::milliseconds real_;
};

// Gives paths relative to root in byte order, so upper-case names sort before lower-case ones. A
// missing root gives an empty list, because the error code ends the loop before its first step.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The iterator does not descend into linked folders by default. A link is therefore listed under
  // its own name, and what lies behind it is not.
  for (fs::recursive_directory_iterator it(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_symlink() || it->is_regular_file())
      out.push_back(it->path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Looks at the last path component only, so a file with another name inside a folder called
// qorconv_something does not count.
bool any_job_file(const fs::path& root) {
  for (const std::string& f : files_under(root))
    if (fs::path(f).filename().string().starts_with("qorconv_")) return true;
  return false;
}

// ---- Routes ----

TEST(AmeRoutes, OutputFolderRule) {
  struct Case {
    std::string out, in;
    std::optional<fs::path> want;
  };
  // Both texts are trimmed first. A non-blank output folder wins; otherwise the result is the
  // input folder plus "Output"; with both blank there is no folder at all.
  const std::vector<Case> cases = {
      {"", "  /ame/nlc  ", fs::path("/ame/nlc/Output")},
      {"   ", "/ame/nlc", fs::path("/ame/nlc/Output")},
      {" /ame/out ", "", fs::path("/ame/out")},
      {"/ame/out", "/ame/nlc", fs::path("/ame/out")},
      {"", "", std::nullopt},
      {" ", "\t", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(route_output_dir(c.out, c.in), c.want) << "out='" << c.out << "' in='" << c.in << "'";
}

// A per-file override of "on" or "off" beats the general setting, and an empty override counts as
// no override.
TEST(AmeRoutes, OverridesAndRouteChoice) {
  FileOverrides on, off, empty;
  on.ame_no_prores = "on";
  on.ame_alpha_route = "on";
  off.ame_no_prores = "off";
  off.ame_alpha_route = "off";
  empty.ame_no_prores = "";
  empty.ame_alpha_route = "";
  EXPECT_TRUE(_effective_no_prores(&on, false));
  EXPECT_FALSE(_effective_no_prores(&off, true));
  // The empty text leaves the decision to the second argument, here true.
  EXPECT_TRUE(_effective_no_prores(&empty, true));
  // With neither an override nor a general value the answer is false.
  EXPECT_FALSE(_effective_no_prores(nullptr, std::nullopt));
  AmeSettings s;
  // Only the exact text "off" turns the alpha route off. "OFF" in capitals, the empty text and
  // unknown words all leave it on.
  for (const char* v : {"on", "OFF", "", "anything"}) {
    s.alpha_route = v;
    EXPECT_TRUE(_effective_alpha_route(s, &empty)) << v;
  }
  s.alpha_route = "off";
  EXPECT_FALSE(_effective_alpha_route(s, nullptr));
  EXPECT_TRUE(_effective_alpha_route(s, &on));

  s.watch_in = " /w/nlc ";
  s.alpha_in = "/w/alpha";
  s.alpha_out = "/w/alpha-out";
  // The flags after the settings are: the file has alpha, this is a key render, the alpha route is
  // on. The alpha folders need true, false, true; the next lines change one condition at a time.
  EXPECT_EQ(_notchlc_dirs(s, true, false, true), (AmeWatchPair{"/w/alpha", fs::path("/w/alpha-out")}));
  // A key render and a file without alpha both take the main route.
  EXPECT_EQ(_notchlc_dirs(s, true, true, true), (AmeWatchPair{"/w/nlc", fs::path("/w/nlc/Output")}));
  EXPECT_EQ(_notchlc_dirs(s, false, false, true).watch_in, "/w/nlc");
  EXPECT_EQ(_notchlc_dirs(s, true, false, false).watch_in, "/w/nlc");
  // A blank alpha folder falls back to the main one even though the route is on, so a job is not
  // sent to an empty path.
  s.alpha_in = "  ";
  EXPECT_EQ(_notchlc_dirs(s, true, false, true).watch_in, "/w/nlc");

  // The fields are id, name, main input and output, the flag for sending the source unchanged,
  // then alpha input and output. Both outputs are blank here, so each route gets "Output" under
  // its own input folder.
  CustomAmeCodec c{"id1", "backwall", "/c/in", "", false, "/c/ain", ""};
  EXPECT_EQ(_custom_dirs(c, true, true), (AmeWatchPair{"/c/ain", fs::path("/c/ain/Output")}));
  EXPECT_EQ(_custom_dirs(c, true, false), (AmeWatchPair{"/c/in", fs::path("/c/in/Output")}));
  // Two entries share "id1" and the lookup returns the first. Ids are compared with case, so "ID1"
  // finds nothing, and a codec with an empty name is shown as "AME".
  s.custom = {c, CustomAmeCodec{"id1", "second"}, CustomAmeCodec{"id2", ""}};
  EXPECT_EQ(_ame_custom_by_id(s, "id1")->name, "backwall");
  EXPECT_FALSE(_ame_custom_by_id(s, "ID1"));
  EXPECT_EQ(custom_display_name(*_ame_custom_by_id(s, "id2")), "AME");
}

TEST(AmeNames, StallBudgetAndStem) {
  // The text is trimmed, read as a decimal number and cut to whole seconds: 45.9 gives 45. Results
  // under 30 are raised to 30, so -5 and 0 give 30. Text that is no finite number gives 900, as
  // "0x10" and the overflowing "1e400" show. Huge finite values are capped at 1000000000000, which
  // keeps the conversion to an integer in range.
  const std::vector<std::pair<std::string, long long>> cases = {
      {"10", 30},     {"45.9", 45},   {"120.9", 120}, {"-5", 30},
      {"0", 30},      {"", 900},      {"abc", 900},   {"inf", 900},
      {"nan", 900},   {" 45.9 ", 45}, {"1e3", 1000},  {"1_000", 1000},
      {"1e400", 900}, {"0x10", 900},  {"900", 900},   {"1e300", 1000000000000LL}};
  for (const auto& [text, want] : cases)
    EXPECT_EQ(ame_stall_budget(text), want) << "'" << text << "'";
  // A set drops duplicates, so a size of 200 proves that no two of the 200 stems are equal.
  // Clean-up finds a job's files by stem, so a repeated one would mix two jobs.
  std::set<std::string> stems;
  for (int i = 0; i < 200; ++i) {
    const std::string s = new_ame_stem();
    EXPECT_TRUE(std::regex_match(s, std::regex("qorconv_[0-9a-f]{12}"))) << s;
    stems.insert(s);
  }
  EXPECT_EQ(stems.size(), 200u);
  // The marker goes before the last extension only, and that extension keeps its case: a.tar.GZ
  // becomes a.tar.rdycheck.GZ. Without an extension it goes at the end.
  EXPECT_EQ(check_path("/o/qorconv_ab.mov"), fs::path("/o/qorconv_ab.rdycheck.mov"));
  EXPECT_EQ(check_path("/o/qorconv_ab"), fs::path("/o/qorconv_ab.rdycheck"));
  EXPECT_EQ(check_path("/o/a.tar.GZ"), fs::path("/o/a.tar.rdycheck.GZ"));
}

// ---- Readiness and the move ----

TEST(AmeReadiness, FileReadyFollowsWriters) {
  TempFolder t;
  const fs::path p = t / "qorconv_000000000001.mov";
  write_file(p, "data");
  EXPECT_EQ(_file_ready(p), p);
  EXPECT_FALSE(fs::exists(check_path(p)));
  // A reader does not hold the file; a writer does, and the file stays as it is.
  int rd = ::open(p.c_str(), O_RDONLY);
  EXPECT_EQ(_file_ready(p), p);
  ::close(rd);
  // Opened for appending, without truncation, so the content stays "data" and the later read shows
  // that a refused check changed nothing.
  int wr = ::open(p.c_str(), O_WRONLY | O_APPEND);
  EXPECT_TRUE(held_open_for_writing(p));
  EXPECT_EQ(_file_ready(p), std::nullopt);
  EXPECT_EQ(read_file(p), "data");
  ::close(wr);
  // A stale check file is replaced by the tested file and gone afterwards.
  write_file(check_path(p), "stale");
  EXPECT_EQ(_file_ready(p), p);
  EXPECT_FALSE(fs::exists(check_path(p)));
  EXPECT_EQ(read_file(p), "data");
  // A path that does not exist counts as not held, rather than as an error.
  EXPECT_FALSE(held_open_for_writing(t / "missing"));
}

// The blocks run in order and share src, dst and the cancel token. Each starts from the files the
// one before left, and the cancelling block comes last because the token stays cancelled.
TEST(AmeReadiness, MoveWhenFree) {
  TempFolder t;
  const fs::path src = t / "qorconv_000000000002.mov";
  const fs::path dst = t / "out" / "clip.mov";
  fs::create_directories(dst.parent_path());
  write_file(src, "new");
  write_file(dst, "old");
  platform::CancelToken cancel;
  // The null queue means that these moves run without anyone receiving messages.
  RunContext ctx{nullptr, &cancel, nullptr};

  // Held by a writer: refused, retried, and the older output stays untouched meanwhile.
  {
    StepClock clock;
    int wr = ::open(src.c_str(), O_WRONLY | O_APPEND);
    // The writer lets go during the fifth pause. Attempts one to five are refused, each followed
    // by a pause, and the sixth succeeds, which gives exactly five pauses.
    clock.on_pause = [&](int n) {
      EXPECT_EQ(read_file(dst), "old");
      if (n == 5) ::close(wr);
    };
    _move_when_free(ctx, src, dst, clock);
    EXPECT_EQ(clock.pauses(), 5);
    EXPECT_EQ(read_file(dst), "new");
    EXPECT_FALSE(fs::exists(src));
    // The partial name beside the target must not outlive the move, or it would be left as a stray
    // file in the user's output folder.
    EXPECT_FALSE(fs::exists(partial_path(dst)));
  }
  // Held through every attempt: the last refusal after 120 tries, both files in place.
  {
    // The block above moved src away, so it is written anew; dst now holds "new" from that move.
    write_file(src, "newer");
    StepClock clock;
    int wr = ::open(src.c_str(), O_WRONLY | O_APPEND);
    try {
      _move_when_free(ctx, src, dst, clock);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // The error that comes out names the cause, so a user can see that another program still has
      // the file open.
      EXPECT_NE(std::string(e.what()).find("still open"), std::string::npos) << e.what();
    }
    ::close(wr);
    EXPECT_EQ(clock.pauses(), 120);
    EXPECT_EQ(read_file(dst), "new");
    EXPECT_EQ(read_file(src), "newer");
  }
  // Missing source: at once, no pause.
  {
    StepClock clock;
    // Waiting cannot bring back a missing source, so this error is not retried as an open file is.
    EXPECT_THROW(_move_when_free(ctx, t / "nothing.mov", dst, clock), std::runtime_error);
    EXPECT_EQ(clock.pauses(), 0);
  }
  // Cancelled: before any attempt.
  {
    StepClock clock;
    cancel.cancel();
    try {
      _move_when_free(ctx, src, dst, clock);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "cancelled");
    }
    EXPECT_EQ(read_file(src), "newer");
    EXPECT_EQ(read_file(dst), "new");
  }
}

TEST(AmeReadiness, MoveAcrossFileSystems) {
  TempFolder t;
  std::error_code ec;
  const fs::path shm = "/dev/shm";
  struct stat a {
  }, b{};
  // A rename works only within one file system. With equal device numbers the move would be a
  // plain rename and the copying path would go untried, so the case is skipped.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(t.dir.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
      ::access(shm.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no second file system to move across";
  TempFolder other("/dev/shm/qc_ame_");
  (void)other;
  // mkdtemp writes the chosen name over the six X characters, so it needs a buffer it may change.
  std::string tmpl = (shm / "qc_ame_XXXXXX").string();
  const fs::path far = ::mkdtemp(tmpl.data());
  const fs::path src = far / "qorconv_000000000003.mov";
  write_file(src, std::string(100000, 'x'));
  ::chmod(src.c_str(), 0640);
  const fs::path dst = t / "clip.mov";
  write_file(dst, "old");
  StepClock clock;
  _move_when_free(RunContext{}, src, dst, clock);
  EXPECT_EQ(read_file(dst), std::string(100000, 'x'));
  EXPECT_FALSE(fs::exists(src));
  // A rename keeps the mode by itself, but a copy makes a new file, so the move has to carry 0640
  // over to the target.
  EXPECT_EQ(fs::status(dst).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_FALSE(fs::exists(partial_path(dst)));
  // This folder came from mkdtemp and no guard object owns it, so it is removed by hand.
  fs::remove_all(far, ec);
}

// ---- The wait ----

struct WaitFixture {
  TempFolder t;
  SafeQueue<StatusMessage> q;
  platform::CancelToken cancel;
  RunContext ctx{&q, &cancel, nullptr};
  FileRef info = std::make_shared<FileInfo>();
  std::string stem = "qorconv_0123456789ab";
  // Draining empties the queue, so a second call counts only messages posted since the first. A
  // message counts only if it has the waiting value 0.7 and points at this fixture's own file
  // record.
  int progress_posts() {
    int n = 0;
    for (const StatusMessage& m : drain(q))
      if (const auto* p = std::get_if<FileProgressMsg>(&m)) n += (p->frac == 0.7 && p->info == info) ? 1 : 0;
    return n;
  }
};

TEST(AmeWait, CompleteFreeResultAtTheFourthSighting) {
  const std::vector<std::string> names = {"qorconv_0123456789ab.mov", "qorconv_0123456789ab.MOV",
                                          "qorconv_0123456789ab_0001.tiff"};
  for (const std::string& name : names) {
    WaitFixture f;
    write_file(f.t / name, "result");
    // Never candidates: another stem, another suffix, a check name.
    write_file(f.t / "qorconv_ffffffffffff.mov", "other");
    write_file(f.t / "qorconv_0123456789ab.txt", "log");
    write_file(f.t / "qorconv_0123456789ab.rdycheck.mov", "check");
    StepClock clock;
    const auto got = _wait_for_ame_output(f.ctx, f.t.dir, f.stem, 900, f.info, clock);
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(got->path, f.t / name);
    EXPECT_EQ(got->others, 0);
    // The first poll sees the file, and after each of three pauses it is found unchanged. The
    // third unchanged sighting triggers the writer check, so the fourth poll returns with three
    // pauses behind it and posts no progress itself.
    EXPECT_EQ(clock.pauses(), 3) << name;
    EXPECT_EQ(f.progress_posts(), 3) << name;
  }
}

TEST(AmeWait, StallsCancelsAndOtherJobsActivity) {
  {  // No folder at all: gives up after the 30 s floor.
    WaitFixture f;
    StepClock clock;
    EXPECT_FALSE(_wait_for_ame_output(f.ctx, f.t / "missing", f.stem, 12, f.info, clock));
    // The budget of 12 is raised to 30. With one simulated second a pause, 30 s still lies within
    // the budget and 31 s is past it, hence 31 pauses.
    EXPECT_EQ(clock.pauses(), 31);
  }
  {  // A result of 0 bytes is never tested, and posts 0.7 at every poll.
    WaitFixture f;
    write_file(f.t / (f.stem + ".mov"), "");
    StepClock clock;
    EXPECT_FALSE(_wait_for_ame_output(f.ctx, f.t.dir, f.stem, 30, f.info, clock));
    // The poll that gives up neither posts nor pauses, so both counts stay equal.
    EXPECT_EQ(f.progress_posts(), clock.pauses());
    EXPECT_TRUE(fs::exists(f.t / (f.stem + ".mov")));
  }
  {  // Another job's growing file keeps the wait alive past the budget; the result then arrives.
    WaitFixture f;
    StepClock clock;
    // The other job's file grows by one byte at each of the first 100 pauses, and each growth
    // restarts the 30 s budget. The result appears in pause 100, is first seen right after it, and
    // is accepted at its fourth sighting, after pause 103.
    clock.on_pause = [&](int n) {
      if (n <= 100) write_file(f.t / "qorconv_ffffffffffff.mov", std::string(n, 'x'));
      if (n == 100) write_file(f.t / (f.stem + ".mxf"), "done");
    };
    const auto got = _wait_for_ame_output(f.ctx, f.t.dir, f.stem, 30, f.info, clock);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->path.filename(), f.stem + ".mxf");
    EXPECT_EQ(clock.pauses(), 103);
  }
  {  // Cancelled: no value at the next poll, with no further progress message.
    WaitFixture f;
    write_file(f.t / (f.stem + ".mov"), "growing");
    StepClock clock;
    // Polls one and two each post and pause. The token is cancelled during the second pause, so
    // the third poll returns before it posts, leaving two messages.
    clock.on_pause = [&](int n) {
      if (n == 2) f.cancel.cancel();
    };
    EXPECT_FALSE(_wait_for_ame_output(f.ctx, f.t.dir, f.stem, 900, f.info, clock));
    EXPECT_EQ(f.progress_posts(), 2);
  }
  {  // Held open by a writer: tested at every poll from the third unchanged one, returned once freed.
    WaitFixture f;
    const fs::path p = f.t / (f.stem + ".mov");
    write_file(p, "held");
    int wr = ::open(p.c_str(), O_WRONLY | O_APPEND);
    StepClock clock;
    // The check first fails after the third pause and is repeated at each poll. The writer closes
    // in pause 10 and the next poll accepts the file at once, because failed checks do not restart
    // the count of unchanged sightings.
    clock.on_pause = [&](int n) {
      if (n == 10) ::close(wr);
    };
    const auto got = _wait_for_ame_output(f.ctx, f.t.dir, f.stem, 900, f.info, clock);
    ASSERT_TRUE(got);
    EXPECT_EQ(clock.pauses(), 10);
  }
  {  // Rewritten in place at the same size: not stable until its modification time stays put.
    WaitFixture f;
    const fs::path p = f.t / (f.stem + ".mov");
    write_file(p, "same");
    StepClock clock;
    // Size alone would call this file finished after three pauses. The modification time last
    // changes in pause 6, so the sighting after it is the first of four and the result is accepted
    // after pause 9.
    clock.on_pause = [&](int n) {
      if (n > 6) return;
      // Explicit times one second apart differ on any file system, even one with coarse time
      // stamps. UTIME_OMIT leaves the access time as it is.
      const timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + n, 0}};
      ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    };
    const auto got = _wait_for_ame_output(f.ctx, f.t.dir, f.stem, 900, f.info, clock);
    ASSERT_TRUE(got);
    EXPECT_EQ(clock.pauses(), 9);
  }
  {  // Two results of one job: the first by name, the others counted.
    WaitFixture f;
    // The later name is created first, so the expected answer shows an order by name and not by
    // age.
    write_file(f.t / (f.stem + "_0002.png"), "b");
    write_file(f.t / (f.stem + "_0001.png"), "a");
    StepClock clock;
    const auto got = _wait_for_ame_output(f.ctx, f.t.dir, f.stem, 900, f.info, clock);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->path.filename(), f.stem + "_0001.png");
    EXPECT_EQ(got->others, 1);
  }
}

// ---- Clean-up ----

TEST(AmeCleanup, DeletesByNameAtAnyDepthWithoutFollowingLinks) {
  TempFolder t;
  TempFolder outside;
  const fs::path w = t / "watch";
  fs::create_directories(w / "Source" / "2026" / "12");
  // A folder whose own name matches is a trap: only files and links may be deleted by name, so the
  // folder and its keep.txt must stay.
  fs::create_directories(w / "qorconv_folder");
  write_file(w / "qorconv_aaaaaaaaaaaa.mov", "1");
  write_file(w / "Source" / "2026" / "12" / "qorconv_bbbbbbbbbbbb.mov", "2");
  write_file(w / "qorconv_folder" / "keep.txt", "3");
  write_file(w / "QORCONV_cccccccccccc.mov", "4");
  write_file(w / "x_qorconv_dddddddddddd.mov", "5");
  write_file(outside / "qorconv_eeeeeeeeeeee.mov", "6");
  fs::create_directory_symlink(outside.dir, w / "link-to-outside");
  fs::create_symlink(outside / "qorconv_eeeeeeeeeeee.mov", w / "qorconv_link.mov");
  // The match is on the start of the name and is case-sensitive, which spares both QORCONV_ and
  // x_qorconv_.
  const NameMatch prefix = [](std::string_view n) { return n.starts_with("qorconv_"); };
  // The three are the file at the top, the one three folders down, and the matching link. The link
  // itself goes while its target stays, and the linked folder is not entered.
  EXPECT_EQ(_delete_files_under(w, prefix), 3);
  EXPECT_EQ(files_under(w),
            (std::vector<std::string>{"QORCONV_cccccccccccc.mov", "link-to-outside",
                                      "qorconv_folder/keep.txt", "x_qorconv_dddddddddddd.mov"}));
  EXPECT_TRUE(fs::is_directory(w / "Source" / "2026" / "12"));
  EXPECT_EQ(read_file(outside / "qorconv_eeeeeeeeeeee.mov"), "6");
  // The skip set and a missing root.
  write_file(w / "Source" / "qorconv_ffffffffffff.mov", "7");
  // Entries in the skip set must be in the form _norm_path gives. The only matching file left lies
  // under Source, so skipping that folder leaves nothing to delete.
  EXPECT_EQ(_delete_files_under(w, prefix, {_norm_path(w / "Source")}), 0);
  EXPECT_EQ(_delete_files_under(t / "missing", prefix), 0);
  // The walk stops when asked.
  EXPECT_EQ(_delete_files_under(w, prefix, {}, [] { return true; }), 0);
  EXPECT_TRUE(fs::exists(w / "Source" / "qorconv_ffffffffffff.mov"));
}

// The guard sits in the delete function itself as well as in the test of the folder, so a caller
// that forgets to ask still cannot empty the home folder.
TEST(AmeCleanup, OffLimitsFoldersAreNeverWalked) {
  TempFolder home;
  TempFolder appdata;
  ScopedEnv h("HOME", home.dir.string());
  ScopedEnv a("APPDATA", appdata.dir.string());
  write_file(home / "qorconv_aaaaaaaaaaaa.mov", "x");
  // Matches any name, so only the folder guard stands between the walk and the planted file. That
  // is why HOME points at a temporary folder here.
  const NameMatch every = [](std::string_view) { return true; };
  for (const fs::path& p : {fs::path("/"), home.dir, CONFIG_DIR(), home.dir.parent_path()})
    EXPECT_TRUE(off_limits_folder(p)) << p;
  // The guard covers the home folder itself and what lies above it, but an ordinary folder inside
  // it may serve as a watch folder.
  EXPECT_FALSE(off_limits_folder(home / "AME"));
  EXPECT_EQ(_delete_files_under(home.dir, every), 0);
  EXPECT_TRUE(fs::exists(home / "qorconv_aaaaaaaaaaaa.mov"));
}

TEST(AmeCleanup, RoutesRootsAndSweep) {
  TempFolder t;
  AmeSettings s;
  // The four built-in routes give a pair each even when nothing is set. The list of roots drops
  // blank folders, so it is empty.
  EXPECT_EQ(_ame_io_pairs(s).size(), 4u);
  EXPECT_TRUE(_ame_walk_roots(s).empty());
  s.watch_in = "  " + (t / "nlc").string() + " ";
  s.alpha_in = (t / "nlc/").string();          // the same folder spelled apart
  s.decode_out = (t / "decode-out").string();  // output only
  s.custom = {CustomAmeCodec{"a", "A", "", (t / "cout").string(), false, "  ", (t / "never").string()},
              CustomAmeCodec{"b", "B", (t / "cin").string(), "", false, (t / "cain").string(), ""}};
  // Codec "a" has a blank alpha input, so it adds only its main pair and its alpha output "never"
  // is ignored. Codec "b" has both inputs and adds two.
  EXPECT_EQ(_ame_io_pairs(s).size(), 4u + 1u + 2u);
  // The main and alpha inputs are one folder in two spellings, so it is walked once. A route with
  // an output but no input, such as the decode route, still adds its output.
  EXPECT_EQ(_ame_walk_roots(s),
            (std::vector<fs::path>{t / "nlc/", t / "nlc/Output", t / "decode-out", t / "cout", t / "cin",
                                   t / "cin" / "Output", t / "cain", t / "cain" / "Output"}));
  for (const char* f : {"nlc/qorconv_aaaaaaaaaaaa.mov", "nlc/Output/qorconv_bbbbbbbbbbbb.mov",
                        "decode-out/deep/qorconv_cccccccccccc.mov", "cout/qorconv_dddddddddddd.mp4",
                        "nlc/user.mov", "never/qorconv_eeeeeeeeeeee.mov"}) {
    fs::create_directories((t / f).parent_path());
    write_file(t / f, "x");
  }
  // An idle sweep decided on before a batch began does nothing once it runs: the batch's jobs are live.
  const std::uint64_t seen = ame_batch_epoch();
  _sweep_all_ame_leftovers(AmeSettings{}, false);  // a batch begins (its own sweep)
  _sweep_all_ame_leftovers(s, true, seen);
  EXPECT_EQ(files_under(t.dir).size(), 6u);
  // This sweep takes the four job files, at any depth. The user's own file has another name, and
  // "never" is not among the roots.
  _sweep_all_ame_leftovers(s, false);
  EXPECT_EQ(files_under(t.dir), (std::vector<std::string>{"never/qorconv_eeeeeeeeeeee.mov", "nlc/user.mov"}));
  // A job clean-up touches only its own stem.
  write_file(t / "nlc" / "qorconv_111111111111.mov", "mine");
  write_file(t / "nlc" / "Output" / "qorconv_111111111111_x.mov", "mine");
  write_file(t / "nlc" / "qorconv_222222222222.mov", "theirs");
  // Takes both folders of the job and matches its stem with or without a suffix, so another job's
  // file in the same folder survives.
  _ame_cleanup(t / "nlc", t / "nlc" / "Output", "qorconv_111111111111");
  EXPECT_EQ(files_under(t / "nlc"), (std::vector<std::string>{"qorconv_222222222222.mov", "user.mov"}));
}

TEST(AmeClean, PlanSparesOutputFoldersAndNestedWatchFolders) {
  TempFolder t;
  TempFolder outside;
  AmeSettings s;
  s.watch_in = (t / "nlc").string();
  s.alpha_in = (t / "NLC-alpha").string();
  // This folder is the main route's output, so it is left out of the plan even though it is also
  // an input.
  s.decode_in = (t / "nlc" / "Output").string();  // another route's output: spared
  s.dxv_in = (t / "dxv").string();
  // Lies deep inside the watch folder it belongs to and has a name that is not on the list, so it
  // can be spared only by its full path.
  s.dxv_out = (t / "dxv" / "Source" / "deep" / "out").string();
  // This input lies inside another route's output folder, so the plan drops it as well: emptying
  // it would delete finished results.
  s.custom = {CustomAmeCodec{"c", "C", (t / "elsewhere" / "Output" / "inner").string(), "", false, "", ""}};
  s.watch_out = (t / "elsewhere" / "Output").string();
  // An output name counts only directly under a watch folder. Thus nlc/AUSGABE and nlc/Output are
  // kept, while nlc/Source/output lies deeper and is emptied.
  for (const char* f : {"nlc/a.mov", "nlc/Source/2026/qorconv_x.mov", "nlc/AUSGABE/keep.mov",
                        "nlc/Output/keep.mov", "nlc/Source/output/gone.mov", "dxv/Source/deep/out/keep.mov",
                        "dxv/Source/deep/b.mov", "elsewhere/Output/inner/keep.mov", "NLC-alpha/c.mov"}) {
    fs::create_directories((t / f).parent_path());
    write_file(t / f, "x");
  }
  write_file(outside / "precious.mov", "x");
  fs::create_directory_symlink(outside.dir, t / "nlc" / "link");
  const AmeCleanPlan plan = plan_ame_clean(s, kOutputNames, {});
  EXPECT_EQ(plan.folders, (std::vector<fs::path>{t / "nlc", t / "NLC-alpha", t / "dxv"}));
  const std::string q = ame_clean_question(plan.folders);
  // The plan keeps the order of the settings, but the question lists folders in byte order:
  // NLC-alpha, then dxv, then nlc.
  EXPECT_EQ(q, "Delete ALL files in these folders (including subfolders like Bron/Source)?\n\n" +
                   (t / "NLC-alpha").string() + "\n" + (t / "dxv").string() + "\n" + (t / "nlc").string() +
                   "\n\nOutput folders are left untouched.");
  EXPECT_EQ(run_ame_clean(plan), 6);  // five files and the link, removed as a link
  EXPECT_EQ(files_under(t.dir),
            (std::vector<std::string>{"dxv/Source/deep/out/keep.mov", "elsewhere/Output/inner/keep.mov",
                                      "nlc/AUSGABE/keep.mov", "nlc/Output/keep.mov"}));
  // The watch folder stays even when it is empty, because Media Encoder watches it by path.
  // Subfolders emptied by the clean-up, such as nlc/Source, are removed.
  EXPECT_TRUE(fs::is_directory(t / "NLC-alpha"));
  EXPECT_FALSE(fs::exists(t / "nlc" / "Source"));
  EXPECT_TRUE(fs::exists(outside / "precious.mov"));
  EXPECT_EQ(ame_clean_done_text(5, 3),
            "Removed 5 file(s) from 3 folder(s). Output folders were left untouched.");
}

TEST(AmeClean, RefusesHomeAndNamesEveryFolder) {
  TempFolder home;
  TempFolder t;
  ScopedEnv h("HOME", home.dir.string());
  AmeSettings s;
  s.watch_in = home.dir.string();
  s.alpha_in = (t / "src").string();
  fs::create_directories(t / "src" / "clips");
  write_file(t / "src" / "clips" / "a.mov", "x");
  write_file(t / "src" / "b.mov", "x");
  const AmeCleanPlan plan = plan_ame_clean(s, kOutputNames, {t / "src" / "clips"});
  EXPECT_EQ(plan.folders, (std::vector<fs::path>{t / "src"}));
  // A refused folder is reported apart from the ones to empty, so a caller can tell the user why
  // it is missing from the question.
  EXPECT_EQ(plan.refused, (std::vector<fs::path>{home.dir}));
  // The converter's own source folder inside a watch folder is spared like an output folder.
  EXPECT_EQ(run_ame_clean(plan), 1);
  EXPECT_EQ(files_under(t / "src"), (std::vector<std::string>{"clips/a.mov"}));
  std::vector<fs::path> many;
  for (int i = 0; i < 20; ++i)
    many.push_back(t / ("w" + std::to_string(100 + i)));
  const std::string q = ame_clean_question(many);
  // The names run from w100 to w119. The question shows the first 16, up to w115, and sums up the
  // other four in one line.
  EXPECT_NE(q.find((t / "w115").string() + "\n\u2026 and 4 more\n\nOutput folders"), std::string::npos) << q;
  EXPECT_EQ(q.find((t / "w116").string()), std::string::npos);
}

// ---- Hand-offs against the simulated Media Encoder ----

struct HandoffFixture {
  TempFolder t{"qc_ame_handoff_"};
  SafeQueue<StatusMessage> q;
  platform::CancelToken cancel;
  // The simulated encoder runs in real time, so each pause really lasts 10 ms to let it make
  // headway.
  StepClock clock{10ms};
  AmeJobEnv env;
  FileRef info = std::make_shared<FileInfo>();
  fs::path src;
  HandoffFixture() {
    env.run = RunContext{&q, &cancel, nullptr};
    env.convert.ffmpeg_path = "ffmpeg";
    env.convert.ffprobe_path = "ffprobe";
    // Simulated time runs far ahead of real time. At one second a pause, a 900 s budget would be
    // used up after about 9 real seconds, so a slow machine could cause a false stall.
    env.settings.timeout = "1e9";  // the simulated encoder is never stalled
    env.clock = &clock;
    src = make_clip(t / "clip.mov", 10, true, {"-c:v", "qtrle"});
    info->path = src.string();
    info->rel_path = "clips/clip.mov";
    info->duration = 0.4;
    // Set so that the cases can check that the hand-off leaves this flag as it found it.
    info->_force = true;
  }
  std::vector<StatusMessage> msgs() { return drain(q); }
};

TEST(AmeHandoff, IntermediateIsCollectedOnlyWhenReleased) {
  HandoffFixture f;
  const fs::path in = f.t / "AME" / "NLC";
  f.env.settings.watch_in = " " + in.string() + " ";
  AmeSimulator sim({{{in, in / "Output"}}, AmeSimulator::Mode::normal, 5, 200ms, 400ms});
  const fs::path out = f.t / "out" / "clip.mov";
  fs::create_directories(out.parent_path());
  write_file(out, "previous");
  EncoderCommand seen;
  // Records the command and returns it unchanged, so the job still makes its real intermediate
  // while the case can look at the arguments.
  f.env.build_intermediate = [&](const fs::path& s, const fs::path& d, bool alpha, const FileOverrides* ov,
                                 double dur, bool key) {
    seen = _build_cmd(f.env.convert, s, d, "prores4444", alpha, ov, false, dur, key);
    return seen;
  };
  _encode_notchlc_via_ame(f.env, f.info, f.src, out, {}, 0.4, false);
  const auto msgs = f.msgs();
  // The builder's ProRes 4444 command, without audio, written as "mov" under the temporary name.
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "-an"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "yuv444p10le"), seen.end());
  // ffmpeg normally picks the container from the extension, which this name does not tell, so the
  // format has to be given. The file gets its .mov name only once complete, so the encoder cannot
  // pick up half of it.
  EXPECT_TRUE(seen.back().ends_with(".tmppart"));
  const auto st = statuses(msgs);
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[0], (std::pair<std::string, std::string>{
                       "Converting...", "\u2192 1/2 preparing intermediate\u2026  clips/clip.mov"}));
  EXPECT_EQ(st[1], (std::pair<std::string, std::string>{
                       "Converting...", "\u2192 2/2 NotchLC via AME (waiting)\u2026  clips/clip.mov"}));
  EXPECT_EQ(st[2], (std::pair<std::string, std::string>{"Done", "  NotchLC (AME)"}));
  // Progress: within the intermediate's span, 0.45 at the wait, 0.7 while waiting, 1.0 before Done.
  std::vector<double> fr;
  for (const StatusMessage& m : msgs)
    if (const auto* p = std::get_if<FileProgressMsg>(&m)) fr.push_back(p->frac);
  ASSERT_GE(fr.size(), 3u);
  EXPECT_EQ(fr.back(), 1.0);
  EXPECT_NE(std::find(fr.begin(), fr.end(), 0.45), fr.end());
  for (double x : fr)
    EXPECT_TRUE(x <= 0.4 || x == 0.45 || x == 0.7 || x == 1.0) << x;
  // What Media Encoder was given: a complete ProRes 4444 without audio, only ever under its final name.
  ASSERT_TRUE(wait_until([&] { return sim.finished(1); }));
  const auto jobs = sim.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(std::regex_match(jobs[0].name, std::regex("qorconv_[0-9a-f]{12}\\.mov")));
  EXPECT_EQ(jobs[0].video.at("codec_name"), "prores");
  EXPECT_EQ(jobs[0].video.at("profile"), "4444");
  EXPECT_EQ(jobs[0].video.at("pix_fmt"), "yuv444p12le");  // how ffmpeg's decoder shows 4444 without alpha
  EXPECT_FALSE(jobs[0].has_audio);
  // The whole result, not the part written before a pause, replaced the previous output.
  EXPECT_EQ(read_file(out), read_file(jobs[0].scratch));
  // The output travels in the Done message; the worker leaves the record's own keys alone.
  EXPECT_EQ(done_outputs(msgs), std::vector<std::string>{out.string()});
  EXPECT_FALSE(f.info->output_path);
  EXPECT_TRUE(f.info->_force);
  EXPECT_FALSE(any_job_file(in));
  EXPECT_EQ(stream_info(out, "v").at("codec_name"), "prores");
}

TEST(AmeHandoff, AKeyMatteBesideTheOutputNamesNoOutput) {
  HandoffFixture f;
  const fs::path in = f.t / "nlc";
  f.env.settings.watch_in = in.string();
  AmeSimulator sim({{{in, in / "Output"}}, AmeSimulator::Mode::normal, 2, 50ms, 50ms});
  const fs::path key = f.t / "out" / "clip_key.mov";
  fs::create_directories(key.parent_path());
  _encode_notchlc_via_ame(f.env, f.info, f.src, key, {}, 0.4, false, true, true);
  const auto msgs = f.msgs();
  EXPECT_EQ(statuses(msgs).back(), (std::pair<std::string, std::string>{"Done", "  NotchLC (AME)  key"}));
  // There is one Done message, but its output text is empty, so the matte is not taken for the
  // clip's own output.
  EXPECT_EQ(done_outputs(msgs), std::vector<std::string>{""});
  EXPECT_TRUE(fs::exists(key));
}

TEST(AmeHandoff, AWatchFolderThatLooksLikeAnOptionStaysAFolder) {
  HandoffFixture f;
  // A folder typed "-w", relative to the working folder: ffmpeg must get it as a path.
  struct Cwd {
    fs::path before = fs::current_path();
    ~Cwd() { fs::current_path(before); }
  } cwd;
  fs::current_path(f.t.dir);
  // Passed on as typed, a path starting with a dash would be read by ffmpeg as an option instead
  // of a file name.
  f.env.settings.watch_in = "-w";
  const fs::path in = f.t / "-w";
  AmeSimulator sim({{{in, in / "Output"}}, AmeSimulator::Mode::normal, 2, 50ms, 50ms});
  const fs::path out = f.t / "out" / "clip.mov";
  fs::create_directories(out.parent_path());
  _encode_notchlc_via_ame(f.env, f.info, f.src, out, {}, 0.4, false);
  const auto st = statuses(f.msgs());
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.back(), (std::pair<std::string, std::string>{"Done", "  NotchLC (AME)"}));
  EXPECT_EQ(stream_info(out, "v").at("codec_name"), "prores");
}

TEST(AmeHandoff, SourceSentUnchangedKeepsTheEncodersExtension) {
  HandoffFixture f;
  const fs::path in = f.t / "custom-in";
  const fs::path ame_out = f.t / "custom-out";
  AmeSimulator sim({{{in, ame_out, ".mp4"}}, AmeSimulator::Mode::normal, 3, 100ms, 200ms});
  const CustomAmeCodec c{"t1", "backwall", in.string(), ame_out.string(), true, "", ""};
  // The folder "out" is not made here, so the hand-off has to create it. The extension asked for
  // is .mov, but the encoder returns .mp4 and the delivered name follows what it really wrote.
  const fs::path out = f.t / "out" / "clip.mov";
  const auto before = read_file(f.src);
  _encode_custom_via_ame(f.env, f.info, f.src, out, {}, 0.4, false, c);
  const auto msgs = f.msgs();
  const auto st = statuses(msgs);
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[0].second, "\u2192 1/2 sending original to AME\u2026  clips/clip.mov");
  EXPECT_EQ(st[1].second, "\u2192 2/2 AME \"backwall\" via AME (waiting)\u2026  clips/clip.mov");
  EXPECT_EQ(st[2], (std::pair<std::string, std::string>{"Done", "  (AME: backwall)"}));
  const fs::path mp4 = f.t / "out" / "clip.mp4";
  EXPECT_EQ(done_outputs(msgs), std::vector<std::string>{mp4.string()});
  EXPECT_EQ(stream_info(mp4, "v").at("codec_name"), "mpeg4");
  ASSERT_TRUE(wait_until([&] { return sim.finished(1); }));
  // Equal sizes show that the source went in as it was, with no intermediate encode. The next
  // checks show that it was copied and not moved, as the original is still there unchanged.
  EXPECT_EQ(sim.jobs()[0].size, static_cast<long long>(before->size()));
  EXPECT_TRUE(sim.jobs()[0].name.ends_with(".mov"));
  EXPECT_EQ(read_file(f.src), before);
  EXPECT_FALSE(any_job_file(in));
  EXPECT_FALSE(any_job_file(ame_out));
}

TEST(AmeHandoff, MissingFolderStallAndCancel) {
  {
    HandoffFixture f;
    // With no DXV folder set the job ends in a single Error message, before any "Converting..."
    // status.
    _encode_dxv_alpha_via_ame(f.env, f.info, f.src, f.t / "o.mov", {}, 0.4, true);
    EXPECT_EQ(
        statuses(f.msgs()),
        (std::vector<std::pair<std::string, std::string>>{
            {"Error", "DXV alpha: set its Adobe Media Encoder watch folder first (AME settings\u2026)."}}));
  }
  {  // Media Encoder takes the job up and never writes: the budget of 30 s ends the wait.
    HandoffFixture f;
    const fs::path in = f.t / "nlc";
    f.env.settings.watch_in = in.string();
    // Raised to the floor of 30, which is also the number the error text shows.
    f.env.settings.timeout = "10";
    AmeSimulator sim({{{in, in / "Output"}}, AmeSimulator::Mode::never});
    // Holds each pause until the encoder has taken up the job. Otherwise 31 pauses of 10 ms would
    // use up the budget in about a third of a second, perhaps before it had seen the file.
    f.clock.on_pause = [&](int) { wait_until([&] { return sim.finished(1); }, 30s); };
    _encode_notchlc_via_ame(f.env, f.info, f.src, f.t / "o.mov", {}, 0.4, false);
    const auto st = statuses(f.msgs());
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st.back(),
              (std::pair<std::string, std::string>{
                  "Error",
                  "AME produced no NotchLC output \u2014 no progress for 30s. Is AME running with that "
                  "watch folder enabled?"}));
    EXPECT_FALSE(any_job_file(in));  // the processed source was filed under Source/ and removed there
    EXPECT_FALSE(fs::exists(f.t / "o.mov"));
  }
  {  // Cancelled while waiting: Pending with no text, nothing of the job left.
    HandoffFixture f;
    const fs::path in = f.t / "nlc";
    f.env.settings.watch_in = in.string();
    AmeSimulator sim({{{in, in / "Output"}}, AmeSimulator::Mode::zero_bytes});
    // Cancels only once the encoder has finished with the job, so the clean-up meets both the
    // filed source and the empty result.
    f.clock.on_pause = [&](int n) {
      if (n != 5) return;
      wait_until([&] { return sim.finished(1); }, 30s);
      f.cancel.cancel();
    };
    _encode_notchlc_via_ame(f.env, f.info, f.src, f.t / "o.mov", {}, 0.4, false);
    EXPECT_EQ(statuses(f.msgs()).back(), (std::pair<std::string, std::string>{"Pending", ""}));
    EXPECT_FALSE(any_job_file(in));
    EXPECT_TRUE(f.info->_force);
  }
}

TEST(AmeHandoff, UndeliverableResultIsKeptAndNamed) {
  HandoffFixture f;
  const fs::path in = f.t / "nlc";
  f.env.settings.watch_in = in.string();
  AmeSimulator sim({{{in, in / "Output"}}, AmeSimulator::Mode::normal, 2, 50ms, 50ms});
  const fs::path out = f.t / "out" / "clip.mov";
  // A folder that is not empty cannot be replaced by a rename, so the delivery fails after the
  // encoding itself has succeeded.
  fs::create_directories(out / "in-the-way");  // a folder stands at the output path
  _encode_notchlc_via_ame(f.env, f.info, f.src, out, {}, 0.4, false);
  const auto st = statuses(f.msgs());
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.back().first, "Error");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(st.back().second, m, std::regex("kept as (.*clip\\.recovered-[0-9a-f]{12}\\.mov)$")))
      << st.back().second;
  const fs::path kept = m[1].str();
  EXPECT_TRUE(fs::exists(kept));
  // The recovered name does not start with "qorconv_", so a later sweep does not delete the only
  // copy of the finished result.
  _sweep_all_ame_leftovers(f.env.settings);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::is_directory(out / "in-the-way"));
  EXPECT_FALSE(f.info->output_path);
}

TEST(AmeHandoff, ImageSequenceIsNotASilentDone) {
  HandoffFixture f;
  const fs::path in = f.t / "nlc";
  f.env.settings.watch_in = in.string();
  AmeSimulator sim({{{in, in / "Output"}}, AmeSimulator::Mode::image_sequence, 1, 10ms, 10ms});
  // Holds the pauses until both images are written, so the wait counts them together and does not
  // return after seeing one.
  f.clock.on_pause = [&](int) { wait_until([&] { return sim.finished(1); }, 30s); };
  _encode_notchlc_via_ame(f.env, f.info, f.src, f.t / "o.png", {}, 0.4, false);
  const auto st = statuses(f.msgs());
  EXPECT_EQ(st.back().first, "Error");
  EXPECT_NE(st.back().second.find("AME wrote 2 files for this job"), std::string::npos) << st.back().second;
  // The first image is delivered even though the job ends in Error, and the message tells the user
  // that there were two files.
  EXPECT_TRUE(fs::exists(f.t / "o.png"));
}

TEST(AmeHandoff, NotchlcDecodeLandsInItsOwnTemporaryFolder) {
  HandoffFixture f;
  const fs::path in = f.t / "decode";
  f.env.settings.decode_in = in.string();
  f.env.settings.decode_out = (f.t / "decoded").string();
  AmeSimulator sim({{{in, f.t / "decoded"}}, AmeSimulator::Mode::normal, 3, 100ms, 200ms});
  const auto got = _ame_decode_notchlc(f.env, f.info, f.src);
  ASSERT_TRUE(got);
  // Each decode gets a folder of its own under the system's temporary folder. The caller owns it
  // and must remove it, as done further down.
  EXPECT_TRUE(got->parent_path().filename().string().starts_with("qorconv_nlc_"));
  EXPECT_EQ(got->parent_path().parent_path(), fs::temp_directory_path());
  EXPECT_EQ(stream_info(*got, "v").at("codec_name"), "prores");
  // There is no Done message: the decode only prepares a source, and the clip itself is still to
  // be converted.
  EXPECT_EQ(statuses(f.msgs()), (std::vector<std::pair<std::string, std::string>>{
                                    {"Converting...", "\u2192 AME decoding NotchLC\u2026  clips/clip.mov"}}));
  ASSERT_TRUE(wait_until([&] { return sim.finished(1); }));
  EXPECT_EQ(sim.jobs()[0].size, static_cast<long long>(fs::file_size(f.src)));
  EXPECT_FALSE(any_job_file(in));
  EXPECT_FALSE(any_job_file(f.t / "decoded"));
  std::error_code ec;
  fs::remove_all(got->parent_path(), ec);
  // Without its watch folder the decode is refused and nothing is made.
  HandoffFixture g;
  // Only the output folder is set. The refusal comes before any folder is created, so "decoded"
  // must not exist afterwards.
  g.env.settings.decode_out = (g.t / "decoded").string();
  EXPECT_FALSE(_ame_decode_notchlc(g.env, g.info, g.src));
  EXPECT_EQ(statuses(g.msgs()).back().second,
            "NotchLC decode via AME: set the ProRes watch folder first (AME settings\u2026).");
  EXPECT_FALSE(fs::exists(g.t / "decoded"));
}

}  // namespace
}  // namespace qorconvert::testing
