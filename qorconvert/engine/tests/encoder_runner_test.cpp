#include "qorconvert/engine/encoder_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "qorconvert/core/definitions.h"
#include "qorconvert/tests/engine_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

using testing::read_all;
using testing::write_all;
using testing::progress_of;

TEST(RunnerArgv, TrackedRunsAskForProgress) {
  const EncoderCommand cmd = {"/x/ffmpeg", "-y", "-i", "in.mov", "out.mov"};
  EXPECT_EQ(runner_argv(cmd, true), (std::vector<std::string>{"/x/ffmpeg", "-nostdin", "-progress", "pipe:1",
                                                              "-nostats", "-y", "-i", "in.mov", "out.mov"}));
  EXPECT_EQ(runner_argv(cmd, false), cmd);
  // An encoder command of this program prints its errors alone, so that its cause leads the text.
  const EncoderCommand ours = {"/x/ffmpeg", "-hide_banner", "-y", "-i", "in.mov", "out.mov"};
  EXPECT_EQ(runner_argv(ours, true),
            (std::vector<std::string>{"/x/ffmpeg", "-nostdin", "-progress", "pipe:1", "-nostats", "-v", "error",
                                      "-hide_banner", "-y", "-i", "in.mov", "out.mov"}));
  EXPECT_EQ(runner_argv(ours, false),
            (std::vector<std::string>{"/x/ffmpeg", "-v", "error", "-hide_banner", "-y", "-i", "in.mov", "out.mov"}));
}

TEST(ProgressLines, BothKeysAreMicroseconds) {
  const std::pair<std::string, std::optional<double>> cases[] = {{"out_time_us=4000000", 4.0},
                                                                 {"out_time_ms=12000000\r", 12.0},
                                                                 {"out_time_us=-5000", -0.005},
                                                                 {"out_time_us=N/A", std::nullopt},
                                                                 {"out_time=00:00:04.000000", std::nullopt},
                                                                 {"frame=3", std::nullopt}};
  for (const auto& [line, want] : cases)
    EXPECT_EQ(progress_seconds(line), want) << line;
}

TEST(Utf8Tail, KeepsLastCharactersAndReplacesBadBytes) {
  std::string s;
  for (int i = 0; i < 5000; ++i)
    s += "\xC3\xA9";  // é
  const std::string t = utf8_tail(s);
  EXPECT_EQ(t.size(), 8000u);
  EXPECT_EQ(utf8_tail("ab\xFF"
                      "c"),
            "ab\xEF\xBF\xBD"
            "c");
  EXPECT_EQ(utf8_tail("short"), "short");
}

TEST(RunFfmpeg, TrackedEncodePostsProgressWithinItsSpan) {
  TempFolder tmp;
  SafeQueue<StatusMessage> q;
  RunContext ctx{&q, nullptr, nullptr};
  auto info = std::make_shared<FileInfo>();
  const EncoderCommand cmd = {"ffmpeg", "-y",   "-f",
                              "lavfi",  "-i",   "testsrc2=s=64x64:r=25:d=1",
                              "-c:v",   "ffv1", (tmp / "o.mkv").string()};
  const EncoderRunResult r = _run_ffmpeg(ctx, cmd, info, 1.0, {0.0, 0.75});
  EXPECT_EQ(r.rc, 0) << r.text;
  const std::vector<double> p = progress_of(testing::drain(q));
  ASSERT_FALSE(p.empty());
  for (double f : p) {
    EXPECT_GE(f, 0.0);
    EXPECT_LE(f, 0.75 * 0.995 + 1e-12);
  }
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
}

TEST(RunFfmpeg, UntrackedRunPostsNothingAndReturnsErrorTail) {
  SafeQueue<StatusMessage> q;
  RunContext ctx{&q, nullptr, nullptr};
  // 10,000 characters on standard error, then a failure: the text is the last 4000.
  const EncoderCommand cmd = {"/bin/sh", "-c",
                              "i=0; while [ $i -lt 1000 ]; do printf '0123456789' >&2; i=$((i+1)); "
                              "done; printf END >&2; exit 3"};
  const EncoderRunResult r = _run_ffmpeg(ctx, cmd, std::make_shared<FileInfo>(), 0.0);
  EXPECT_EQ(r.rc, 3);
  EXPECT_EQ(r.text.size(), 4000u);
  EXPECT_TRUE(r.text.ends_with("789END"));
  EXPECT_TRUE(testing::drain(q).empty());
}

TEST(RunFfmpeg, MissingProgramThrowsAndGivesThePermitBack) {
  EncoderSemaphore sem(1);
  RunContext ctx{nullptr, nullptr, &sem};
  EXPECT_THROW(_run_ffmpeg(ctx, {"/nonexistent/ffmpeg", "-y", "x"}), std::runtime_error);
  EXPECT_TRUE(sem.try_acquire());
}

TEST(RunFfmpeg, CancelKillsTheRunningEncoder) {
  TempFolder tmp;
  SafeQueue<StatusMessage> q;
  platform::CancelToken cancel;
  EncoderSemaphore sem(1);
  RunContext ctx{&q, &cancel, &sem};
  auto info = std::make_shared<FileInfo>();
  // Real time input: this encode would take a minute.
  const EncoderCommand cmd = {"ffmpeg",
                              "-y",
                              "-re",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=s=64x64:r=25:d=60",
                              "-c:v",
                              "ffv1",
                              (tmp / "o.mkv").string()};
  std::thread canceller([&] {
    // Cancel once the encoder reports its first progress (or after 30 s at most).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (progress_of(testing::drain(q)).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel.cancel();
  });
  const EncoderRunResult r = _run_ffmpeg(ctx, cmd, info, 60.0);
  canceller.join();
  EXPECT_EQ(r, (EncoderRunResult{-1, "cancelled"}));
  EXPECT_TRUE(sem.try_acquire());
  // Once cancelled, a run that was still waiting for its permit never starts its child.
  sem.release();
  EXPECT_EQ(_run_ffmpeg(ctx, {"/nonexistent/ffmpeg"}), (EncoderRunResult{-1, "cancelled"}));
}

TEST(RunFfmpeg, AnEncoderWhoseTimeStopsIsStoppedWithItsWords) {
  TempFolder tmp;
  // Reports progress twice, then hangs with a helper of its own still alive, as a deadlocked encoder
  // does; its process group must go.
  const fs::path stuck = tmp / "stuck_ffmpeg";
  std::ofstream(stuck)
      << "#!/bin/sh\nsleep 600 & echo $! > " << (tmp / "helper.pid").string()
      << "\necho out_time_us=40000\necho out_time_us=80000\n"
         "echo 'Waiting for the muxer' >&2\nwhile :; do echo out_time_us=80000; sleep 0.05; done\n";
  fs::permissions(stuck, fs::perms::owner_all);
  SafeQueue<StatusMessage> q;
  RunContext ctx{&q, nullptr, nullptr};
  ctx.stall_limit = std::chrono::milliseconds(300);
  const auto t0 = std::chrono::steady_clock::now();
  const EncoderRunResult r = _run_ffmpeg(ctx, {stuck.string(), "o.mp4"}, std::make_shared<FileInfo>(), 10.0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.text, "Waiting for the muxer\n" + stall_note(ctx.stall_limit));
  const std::string pid = read_all(tmp / "helper.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(testing::wait_gone(std::stoi(pid)));
  // An untracked run has no output time to watch; a run whose time moves is left alone.
  ctx.stall_limit = std::chrono::milliseconds(1500);
  const EncoderCommand steady = {"ffmpeg",
                                 "-y",
                                 "-re",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc2=s=64x64:r=25:d=2.5",
                                 "-c:v",
                                 "ffv1",
                                 (tmp / "o.mkv").string()};
  EXPECT_EQ(_run_ffmpeg(ctx, steady, std::make_shared<FileInfo>(), 2.5).rc, 0);
}

// A still has no length in seconds: its progress is the frames written of the frames its second
// holds, and its run is tracked (and watched) as a clip's is.
TEST(RunFfmpeg, AStillsProgressIsItsFramesWritten) {
  TempFolder tmp;
  const fs::path still = tmp / "card.png";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360", "-frames:v", "1", still.string()});
  SafeQueue<StatusMessage> q;
  RunContext ctx{&q, nullptr, nullptr};
  const EncoderCommand cmd = {"ffmpeg", "-hide_banner", "-y",  "-loop", "1",  "-framerate", "5",
                              "-i",     still.string(), "-t",  "1",     "-r", "5",          "-c:v",
                              "ffv1",   (tmp / "o.mkv").string()};
  const EncoderRunResult r = _run_ffmpeg(ctx, cmd, std::make_shared<FileInfo>(), 0.0, {0.0, 1.0}, std::nullopt, 5);
  ASSERT_EQ(r.rc, 0) << r.text;
  EXPECT_EQ(r.progress.frames, 5);
  const std::vector<double> p = progress_of(testing::drain(q));
  ASSERT_FALSE(p.empty());
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  // Fifths of the bar, the last (all five written) held below the end as every run's is.
  for (double f : p)
    EXPECT_TRUE(std::abs(f * 5 - std::round(f * 5)) < 1e-9 || f == 0.995) << f;
  EXPECT_EQ(p.back(), 0.995);
}

// An encoder stands still when neither its frame count nor its output time moves: one that reports
// the same figures over and over, and one that reports nothing at all (a still whose picture the
// reader tries again and again), are stopped; one whose frames move while its time is not known yet
// is left to finish.
TEST(RunFfmpeg, AnEncoderIsStoppedOnlyWhenItsFramesAndTimeStandStill) {
  TempFolder tmp;
  struct Case {
    const char* name;
    std::string body;  // the stand-in encoder's shell lines
    bool stopped;
  };
  const Case cases[] = {
      {"same figures", "while :; do printf 'frame=0\nout_time_us=N/A\nprogress=continue\n'; sleep 0.05; done\n",
       true},
      {"silent", "exec sleep 600\n", true},
      {"frames move", "i=0; while [ $i -lt 30 ]; do i=$((i+1)); printf 'frame=%d\nout_time_us=N/A\n' $i; "
                      "sleep 0.05; done\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path encoder = tmp / (std::string(c.name) + ".sh");
    std::ofstream(encoder) << "#!/bin/sh\n" << c.body;
    fs::permissions(encoder, fs::perms::owner_all);
    RunContext ctx{nullptr, nullptr, nullptr};
    ctx.stall_limit = std::chrono::milliseconds(c.stopped ? 300 : 1500);
    const EncoderRunResult r =
        _run_ffmpeg(ctx, {encoder.string(), "o.mov"}, std::make_shared<FileInfo>(), 0.0, {0.0, 1.0}, std::nullopt, 25);
    if (c.stopped) {
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(r.text, stall_note(ctx.stall_limit));
    } else {
      EXPECT_EQ(r.rc, 0) << r.text;
      EXPECT_EQ(r.progress.frames, 30);
    }
  }
}

TEST(RunFfmpeg, TheSemaphoreBoundsProcessesAliveAtOnce) {
  TempFolder tmp;
  EncoderSemaphore sem(2);
  RunContext ctx{nullptr, nullptr, &sem};
  const fs::path encoder = testing::counting_encoder(tmp.dir, 2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      _run_ffmpeg(ctx, {encoder.string(), (tmp / ("o" + std::to_string(i))).string()});
    });
  for (auto& t : threads)
    t.join();
  const std::vector<int> alive = testing::alive_counts(tmp.dir);
  ASSERT_EQ(alive.size(), 6u);
  EXPECT_EQ(*std::max_element(alive.begin(), alive.end()), 2);  // reached, never passed
}

TEST(ReportFail, CancelGoesBackToPending) {
  SafeQueue<StatusMessage> q;
  platform::CancelToken cancel;
  RunContext ctx{&q, &cancel, nullptr};
  auto info = std::make_shared<FileInfo>();
  _report_ffmpeg_fail(ctx, info, "cancelled");
  _report_ffmpeg_fail(ctx, info, "");
  _report_ffmpeg_fail(ctx, info, "boom");
  cancel.cancel();
  _report_ffmpeg_fail(ctx, info, "boom");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(
      testing::statuses(testing::drain(q)),
      (std::vector<P>{{"Pending", ""}, {"Error", "ffmpeg failed"}, {"Error", "boom"}, {"Pending", ""}}));
}

// What a failed file keeps of its encoder's words: each line once, in the order they first came (a
// line that differs only in ffmpeg's context counts once, and stands as it first came), without
// blank lines and ffmpeg's notes of repeats; past ten lines or 1,000 characters the last ones, a
// single line past the bound its end.
TEST(KeptErrorText, DistinctLinesInOrderBounded) {
  std::string looped;
  for (int i = 0; i < 300; ++i)
    looped += "[png @ 0x55d0" + std::to_string(i % 7) + "] iCCP with invalid compression!\n"
              "Error while decoding stream #0:0: Invalid data found when processing input\n"
              "    Last message repeated " + std::to_string(i) + " times\n\n";
  std::string many, wide;
  for (int i = 0; i < 30; ++i)
    many += "line " + std::to_string(i) + "\n";
  for (int i = 0; i < 20; ++i)
    wide += std::string(100, static_cast<char>('a' + i)) + "\n";
  std::string long_line(1200, 'x');
  long_line += "\xC3\xA9" "end";  // é, whole at the end
  const std::pair<std::string, std::string> cases[] = {
      {looped + "Conversion failed!",
       "[png @ 0x55d00] iCCP with invalid compression!\n"
       "Error while decoding stream #0:0: Invalid data found when processing input\nConversion failed!"},
      {"b\na\r\nb\n  a  \nc", "b\na\nc"},
      {many, "line 20\nline 21\nline 22\nline 23\nline 24\nline 25\nline 26\nline 27\nline 28\nline 29"},
      {"", ""},
      {"\n\n", ""},
  };
  for (const auto& [err, want] : cases)
    EXPECT_EQ(kept_error_text(err), want) << err.substr(0, 200);
  // Twenty lines of 100 characters: the last ten would be 1,000 characters and nine breaks, the last
  // nine are 908.
  const std::string kept = kept_error_text(wide);
  EXPECT_EQ(kept, wide.substr(11 * 101, 9 * 101 - 1));
  const std::string end = kept_error_text(long_line);
  EXPECT_EQ(end.size(), 1001u);  // 999 characters of one byte and one of two
  EXPECT_TRUE(end.ends_with("x\xC3\xA9" "end"));
  // What a file shows is what it keeps.
  SafeQueue<StatusMessage> q;
  RunContext ctx{&q, nullptr, nullptr};
  _report_ffmpeg_fail(ctx, std::make_shared<FileInfo>(), looped);
  EXPECT_EQ(testing::statuses(testing::drain(q)).at(0).second, kept_error_text(looped));
}

}  // namespace
}  // namespace qorconvert
