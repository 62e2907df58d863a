// The render queue engine without a window: jobs of the three kinds rendered by the real
// ffmpeg and checked with ffprobe, the encoder runner's progress, time limit and cancel
// against stand-in encoders (shell scripts) that hang, ignore SIGTERM or print odd progress,
// and the output files that failures and cancels must leave alone.
#include "qorgenerator/engine/render_queue.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "qorgenerator/tests/jobs.h"
#include "qorgenerator/tests/media_helpers.h"
#include "testing/small_disk.h"
#include "text/utf8.h"

namespace qorgenerator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::pattern_job;
using testing::probe_stream;
using qor::test::TempDir;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

bool process_gone(int pid) {
  // Gone, or a zombie nobody reaps (which would be a fault of ours: we reap every child).
  return ::kill(pid, 0) != 0;
}

template <class F>
bool poll_until(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

int read_pid(const fs::path& p) {
  int pid = 0;
  poll_until([&] { return fs::exists(p) && fs::file_size(p) > 0; }, 10s);
  std::ifstream(p) >> pid;
  return pid;
}

class Engine : public ::testing::Test {
 protected:
  void TearDown() override {
    if (started_) engine_->finish_after_queued();
  }
  std::shared_ptr<RenderEngine> make(const std::string& ffmpeg = "ffmpeg") {
    engine_ = std::make_shared<RenderEngine>(ffmpeg);
    return engine_;
  }
  void start() {
    engine_->start();
    started_ = true;
  }
  std::shared_ptr<const RenderJob> queue(RenderJob job) {
    job.id = make_job_id(job);
    auto p = std::make_shared<const RenderJob>(std::move(job));
    engine_->_render_q.put(p);
    return p;
  }
  // Whether, within a minute, the latest message is a progress percentage: the encoder is under way.
  bool until_progress_shown() {
    std::vector<ProgressMessage> seen;
    return poll_until(
        [&] {
          while (auto m = engine_->_progress_q.get_nowait())
            seen.push_back(*m);
          return !seen.empty() && seen.back().payload.find('%') != std::string::npos;
        },
        60s);
  }
  // Messages until the job's outcome (Done, FAILED with its report, Cancelled).
  std::vector<ProgressMessage> until_outcome(const std::string& id, std::chrono::seconds limit = 60s) {
    std::vector<ProgressMessage> got;
    const auto end = std::chrono::steady_clock::now() + limit;
    bool failed = false;
    while (std::chrono::steady_clock::now() < end) {
      std::optional<ProgressMessage> m = engine_->_progress_q.get_nowait();
      if (!m) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      EXPECT_EQ(m->job_id, id);
      got.push_back(*m);
      const std::string& p = m->payload;
      if (m->kind == "error" && failed) return got;
      if (m->kind == "status" && p == "FAILED") failed = true;
      if (m->kind == "status" &&
          (p.starts_with("Done \u2192 ") || p == "Cancelled" || p.starts_with("FAILED (")))
        return got;
    }
    ADD_FAILURE() << "no outcome for " << id;
    return got;
  }
  static std::vector<std::string> statuses(const std::vector<ProgressMessage>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms)
      if (m.kind == "status") out.push_back(m.payload);
    return out;
  }

  TempDir dir_{"qorgen-queue"};
  std::shared_ptr<RenderEngine> engine_;
  bool started_ = false;
};

RenderJob ltc_job(const fs::path& out, double duration) {
  RenderJob j;
  j.kind = "ltc";
  j.label = "LTC " + out.filename().string();
  j.out_path = out;
  j.start = Timecode(1, 0, 0, 0, FpsKey::Fps25);
  j.duration = duration;
  j.level = -3.0;
  j.bits = 16;
  return j;
}

RenderJob avsync_job(const fs::path& out) {
  RenderJob j;
  j.kind = "avsync";
  j.label = "A/V Sync " + out.filename().string();
  j.out_path = out;
  j.width = 64;
  j.height = 64;
  j.fps = FpsKey::Fps25;
  j.duration = 0.4;
  j.interval_seconds = 0.2;
  j.beep_freq = 1000;
  j.beep_duration = 0.04;
  j.logo_mode = "none";
  j.logo_path = std::optional<std::string>();
  return j;
}

// ----- Ids, texts and names -----

TEST(JobIds, NeverRepeatAndNameTheirLabel) {
  RenderJob a, b;
  a.label = "Pattern x.mp4";
  const std::string first = make_job_id(a), second = make_job_id(a);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("Pattern x.mp4#"));
  EXPECT_TRUE(make_job_id(b).starts_with("job#"));
}

TEST(JobTexts, LastCharactersAndOutputNames) {
  EXPECT_EQ(last_characters("abc", 1200), "abc");
  EXPECT_EQ(last_characters(std::string(5000, 'e') + "TAIL", 4), "TAIL");
  EXPECT_EQ(last_characters("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");  // characters, not bytes
  EXPECT_EQ(last_characters("a\xff"
                            "b",
                            10),
            "a\ufffd"
            "b");  // not UTF-8: replaced
  EXPECT_EQ(job_output_path("/out", "  clip ", "testpattern", ".mp4"), fs::path("/out/clip.mp4"));
  EXPECT_EQ(job_output_path("/out", " ", "testpattern", ".mp4"), fs::path("/out/testpattern.mp4"));
  EXPECT_EQ(job_output_path("/out", "-dash..x", "t", ".wav"), fs::path("/out/-dash..x.wav"));
  for (const char* bad : {"../escape", "/etc/passwd", "a/b", "..", "."})
    EXPECT_THROW(job_output_path("/out", bad, "t", ".wav"), std::invalid_argument) << bad;
  EXPECT_THROW(job_output_path("/out", std::string("nul\0x", 5), "t", ".wav"), std::invalid_argument);
}

// ----- Encoder runner -----

TEST_F(Engine, RunnerTurnsProgressIntoPercentAndEta) {
  // The worked example, then N/A values, a line with several "=", and the end block; the
  // arguments reach the encoder with the progress options just before the output.
  const fs::path bin = dir_.path() / "fake-ffmpeg";
  write_script(bin, "printf '%s\\n' \"$@\" > \"" + (dir_.path() / "argv").string() +
                        "\"\n"
                        "printf 'out_time_ms=2500000\\nspeed=2.0x\\nprogress=continue\\n'\n"
                        "printf 'out_time_ms=N/A\\nspeed=N/Ax\\nprogress=continue\\n'\n"
                        "printf 'junk\\n\\nfoo=a=b\\nspeed=0.01x\\nprogress=continue\\n'\n"
                        "printf 'out_time_ms=-5\\nspeed=1x\\nprogress=continue\\n'\n"
                        "printf 'out_time_ms=99000000\\nspeed=3x\\nprogress=end\\nprogress=continue\\n'\n"
                        "printf 'err line\\r\\n' >&2\n");
  auto e = make(bin.string());
  RunResult r = e->_run_ffmpeg_cancelable({bin.string(), "-i", "x", "/o/out.mov"}, "j1", 10.0);
  EXPECT_EQ(r.returncode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "err line\n");
  EXPECT_EQ(read_text(dir_.path() / "argv"), "-i\nx\n-progress\npipe:1\n-nostats\n/o/out.mov\n");
  std::vector<std::string> got;
  while (auto m = e->_progress_q.get_nowait())
    got.push_back(m->payload);
  EXPECT_EQ(got, (std::vector<std::string>{"Rendering\u2026 25% \u2014 ETA 4s", "Rendering\u2026 25%",
                                           "Rendering\u2026 25%", "Rendering\u2026 0% \u2014 ETA 10s",
                                           "Rendering\u2026 100% \u2014 ETA 0s"}));
  // Without a duration the command runs unchanged and its output is kept.
  RunResult plain = e->_run_ffmpeg_cancelable({bin.string(), "/o/out.mov"}, "j2");
  EXPECT_EQ(read_text(dir_.path() / "argv"), "/o/out.mov\n");
  EXPECT_NE(plain.out.find("progress=end"), std::string::npos);
  EXPECT_FALSE(e->_progress_q.get_nowait());
}

TEST_F(Engine, RunnerWithRealFfmpegAndItsFailures) {
  auto e = make();
  const fs::path out = dir_.path() / "bars.mov";
  RunResult r = e->_run_ffmpeg_cancelable({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                           "testsrc2=s=64x64:r=25:d=1", "-c:v", "mpeg4", out.string()},
                                          "real", 1.0);
  ASSERT_EQ(r.returncode, 0) << r.err;
  EXPECT_EQ(probe_stream(out.string(), "nb_read_frames"), "25");
  std::vector<std::string> got;
  while (auto m = e->_progress_q.get_nowait())
    got.push_back(m->payload);
  ASSERT_FALSE(got.empty());
  // The last block's percentage, worked out from ffmpeg's own progress lines by awk.
  platform::ProcessSpec ref;
  ref.argv = {"sh", "-c",
              "ffmpeg -y -v error -f lavfi -i testsrc2=s=64x64:r=25:d=1 -c:v mpeg4 -progress pipe:1 -nostats "
              "\"$0\" | awk -F= '/^out_time_ms=/{t=$2} /^progress=end/{printf \"%d\", int(100*t/1000000)}'",
              (dir_.path() / "ref.mov").string()};
  const std::string want = platform::run_process(ref).out;
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(got.back().starts_with("Rendering\u2026 " + want + "%")) << got.back() << " vs " << want;

  // Fails before any progress: nothing posted, its code and 5000 characters of error text.
  const fs::path bad = dir_.path() / "bad-ffmpeg";
  write_script(bad, "i=0; while [ $i -lt 50 ]; do printf '%0100d' 0 >&2; i=$((i+1)); done; exit 3\n");
  RunResult f = e->_run_ffmpeg_cancelable({bad.string(), "out.mov"}, "bad", 5.0);
  EXPECT_EQ(f.returncode, 3);
  EXPECT_EQ(f.err.size(), 5000u);
  EXPECT_FALSE(e->_progress_q.get_nowait());
  EXPECT_THROW(e->_run_ffmpeg_cancelable({(dir_.path() / "missing").string(), "o"}, "none", 1.0),
               std::runtime_error);
  std::lock_guard lock(e->_proc_lock);
  EXPECT_TRUE(e->_running_procs.empty());
}

TEST_F(Engine, RunnerReadsNothingFromTheTerminal) {
  const fs::path bin = dir_.path() / "stdin-ffmpeg";
  write_script(bin, "readlink /proc/self/fd/0\n");
  auto e = make(bin.string());
  EXPECT_EQ(e->_run_ffmpeg_cancelable({bin.string(), "o"}, "in").out, "/dev/null\n");
}

TEST_F(Engine, RunnerStopsAnEncoderThatOutstaysItsLimit) {
  // After its last progress block the encoder hangs; the limit (shortened here) stops it.
  const fs::path bin = dir_.path() / "hang-ffmpeg";
  write_script(
      bin, "echo $$ > \"" + (dir_.path() / "pid").string() + "\"\nprintf 'progress=end\\n'\nexec sleep 60\n");
  auto e = make(bin.string());
  e->wait_limit = 500ms;
  const auto t0 = std::chrono::steady_clock::now();
  RunResult r = e->_run_ffmpeg_cancelable({bin.string(), "o"}, "slow", 5.0);
  EXPECT_EQ(r.returncode, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_TRUE(process_gone(read_pid(dir_.path() / "pid")));
}

TEST_F(Engine, CancelStopsARunningEncoderEvenOneIgnoringTerminate) {
  for (bool ignores_term : {false, true}) {
    const fs::path bin = dir_.path() / "sleepy-ffmpeg";
    const fs::path pid_file = dir_.path() / (ignores_term ? "pid2" : "pid1");
    write_script(bin, std::string(ignores_term ? "trap '' TERM\n" : "") + "echo $$ > \"" + pid_file.string() +
                          "\"\nprintf 'progress=continue\\n'\nwhile :; do sleep 0.05; done\n");
    auto e = make(bin.string());
    e->stop_grace = 1s;
    RunResult r;
    std::thread runner([&] { r = e->_run_ffmpeg_cancelable({bin.string(), "o"}, "job#1", 30.0); });
    const int pid = read_pid(pid_file);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(poll_until(
        [&] {
          std::lock_guard lock(e->_proc_lock);
          return e->_running_procs.count("job#1") > 0;
        },
        10s));
    const auto t0 = std::chrono::steady_clock::now();
    // The window is told before the encoder is waited for: it still runs then.
    bool running_when_told = false;
    EXPECT_TRUE(e->cancel("job#1", [&] { running_when_told = ::kill(pid, 0) == 0; }));
    EXPECT_TRUE(running_when_told);
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(r.returncode, 1);
    EXPECT_TRUE(process_gone(pid)) << (ignores_term ? "ignoring SIGTERM" : "plain");
    std::lock_guard lock(e->_proc_lock);
    EXPECT_EQ(e->_running_procs.count("job#1"), 0u);
    EXPECT_EQ(e->_cancel_requested.count("job#1"), 1u);  // the worker's clean-up consumes it
  }
}

TEST_F(Engine, AMarkSetBeforeTheEncoderStartsStopsItAtOnce) {
  // The cancel came while the job was being prepared (or its LTC audio written): the
  // encoder that starts next is stopped as soon as it is registered, not left to run.
  const fs::path bin = dir_.path() / "forever-ffmpeg";
  write_script(bin, "echo $$ > \"" + (dir_.path() / "pid").string() + "\"\nexec sleep 60\n");
  auto e = make(bin.string());
  EXPECT_TRUE(e->cancel("early#1"));
  EXPECT_TRUE(e->cancel("early#1"));  // twice is harmless
  const auto t0 = std::chrono::steady_clock::now();
  RunResult r = e->_run_ffmpeg_cancelable({bin.string(), "o"}, "early#1", 10.0);
  EXPECT_EQ(r.returncode, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_TRUE(e->_cleanup_cancelled("early#1", {}));
  EXPECT_FALSE(e->_cleanup_cancelled("early#1", {}));
}

TEST_F(Engine, CleanupConsumesAMarkOnce) {
  auto e = make();
  const fs::path temp = dir_.path() / "part.mov";
  std::ofstream(temp) << "partial";
  EXPECT_FALSE(e->_cleanup_cancelled("x#1", temp));
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_TRUE(e->cancel("x#1"));
  EXPECT_TRUE(e->_cleanup_cancelled("x#1", temp));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(e->_cleanup_cancelled("x#1", temp));
  EXPECT_TRUE(e->cancel("x#2"));
  EXPECT_TRUE(e->_cleanup_cancelled("x#2", dir_.path() / "never-made"));
  std::vector<ProgressMessage> got;
  while (auto m = e->_progress_q.get_nowait())
    got.push_back(*m);
  EXPECT_EQ(got,
            (std::vector<ProgressMessage>{{"x#1", "status", "Cancelled"}, {"x#2", "status", "Cancelled"}}));
}

// ----- The worker -----

TEST_F(Engine, JobsOfEachKindRender) {
  make();
  start();
  const fs::path sub = dir_.path() / "made" / "on" / "demand";
  auto ltc = queue(ltc_job(sub / "tc.wav", 2.0));
  auto pat = queue(pattern_job(sub / "bars.mp4"));
  RenderJob with_ltc = pattern_job(sub / "bars_ltc.mov");
  with_ltc.codec = "prores_ks";
  with_ltc.embed_ltc = true;
  with_ltc.ltc_placement = "both";
  auto pl = queue(with_ltc);
  auto av = queue(avsync_job(sub / "sync.mov"));

  std::vector<std::string> s = statuses(until_outcome(*ltc->id));
  EXPECT_EQ(s.front(), "Rendering\u2026");
  EXPECT_EQ(s.back(), "Done \u2192 " + (sub / "tc.wav").string());
  EXPECT_EQ(s[1], "Rendering\u2026 100%");  // 50 frames: one chunk
  EXPECT_EQ(probe_stream((sub / "tc.wav").string(), "duration", "a:0"), "2.000000");

  s = statuses(until_outcome(*pat->id));
  EXPECT_EQ(s.back(), "Done \u2192 " + (sub / "bars.mp4").string());
  EXPECT_TRUE(s[s.size() - 2].starts_with("Rendering\u2026 ")) << s[s.size() - 2];
  EXPECT_NE(s[s.size() - 2].find('%'), std::string::npos) << s[s.size() - 2];
  EXPECT_EQ(probe_stream((sub / "bars.mp4").string(), "nb_read_frames"), "10");

  s = statuses(until_outcome(*pl->id));
  EXPECT_EQ(s.back(), "Done \u2192 " + (sub / "bars_ltc.mov").string());
  EXPECT_EQ(probe_stream((sub / "bars_ltc.mov").string(), "channels", "a:0"), "2");
  EXPECT_EQ(probe_stream((sub / "bars_ltc.mov").string(), "codec_name"), "prores");

  s = statuses(until_outcome(*av->id));
  EXPECT_EQ(s.back(), "Done \u2192 " + (sub / "sync.mov").string());
  EXPECT_EQ(probe_stream((sub / "sync.mov").string(), "nb_read_frames"), "10");

  // Only the four outputs are left: no temporary, no LTC audio.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sub))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bars.mp4", "bars_ltc.mov", "sync.mov", "tc.wav"}));
}

TEST_F(Engine, MissingKeysUnknownKindsAndFailures) {
  make();
  start();
  RenderJob no_bits = ltc_job(dir_.path() / "nb" / "x.wav", 1.0);
  no_bits.bits.reset();
  auto a = queue(no_bits);
  std::vector<ProgressMessage> m = until_outcome(*a->id);
  EXPECT_EQ(statuses(m), (std::vector<std::string>{"Rendering\u2026", "FAILED"}));
  EXPECT_EQ(m.back().kind, "error");
  EXPECT_NE(m.back().payload.find("'bits'"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "nb"));  // made before the key was read
  // The same for a key of a pattern job's encoder options, last of them read.
  RenderJob no_overlays = pattern_job(dir_.path() / "np" / "p.mp4");
  no_overlays.text_overlays.reset();
  auto d = queue(no_overlays);
  m = until_outcome(*d->id);
  EXPECT_EQ(statuses(m), (std::vector<std::string>{"Rendering…", "FAILED"}));
  EXPECT_NE(m.back().payload.find("missing job key 'text_overlays'"), std::string::npos) << m.back().payload;
  EXPECT_FALSE(fs::exists(dir_.path() / "np" / "p.mp4"));

  RenderJob still = pattern_job(dir_.path() / "k" / "s.png");
  still.kind = "still";
  auto b = queue(still);
  EXPECT_EQ(statuses(until_outcome(*b->id)),
            (std::vector<std::string>{"Rendering\u2026", "FAILED (unknown job kind)"}));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "k"));

  // Optional keys missing: an A/V-sync job with none of its defaults still renders.
  RenderJob bare = avsync_job(dir_.path() / "bare.mov");
  auto c = queue(bare);
  EXPECT_EQ(statuses(until_outcome(*c->id)).back(), "Done \u2192 " + (dir_.path() / "bare.mov").string());
}

TEST_F(Engine, AFailedRenderKeepsAnOlderFileAndReportsTheEncodersLastWords) {
  const fs::path bin = dir_.path() / "failing-ffmpeg";
  // Writes its output (as "-y" would) and fails with 5000 characters of error text.
  write_script(bin,
               "for a; do last=$a; done\n: > \"$last\"\n"
               "i=0; while [ $i -lt 49 ]; do printf '%0100d' $i >&2; i=$((i+1)); done\n"
               "printf '%0088dEND-OF-ERROR' 0 >&2\nexit 1\n");
  make(bin.string());
  start();
  const fs::path out = dir_.path() / "keep.mp4";
  std::ofstream(out) << "older render";
  auto j = queue(pattern_job(out));
  std::vector<ProgressMessage> m = until_outcome(*j->id);
  EXPECT_EQ(statuses(m).back(), "FAILED");
  ASSERT_EQ(m.back().kind, "error");
  EXPECT_EQ(text::code_point_count(m.back().payload), 1200u);
  EXPECT_TRUE(m.back().payload.ends_with("END-OF-ERROR"));
  EXPECT_EQ(read_text(out), "older render");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}), 2);  // keep.mp4 and the script

  // An encoder that cannot be started fails the job with the reason.
  engine_->finish_after_queued();
  make((dir_.path() / "nowhere").string());
  start();
  auto k = queue(pattern_job(dir_.path() / "n.mp4"));
  m = until_outcome(*k->id);
  EXPECT_NE(m.back().payload.find("cannot start"), std::string::npos) << m.back().payload;
}

TEST_F(Engine, CancelsWhileQueuedWritingAndRendering) {
  const fs::path bin = dir_.path() / "slow-ffmpeg";
  write_script(bin, "for a; do last=$a; done\nprintf 'half' > \"$last\"\necho $$ > \"" +
                        (dir_.path() / "pid").string() +
                        "\"\nprintf 'out_time_ms=100000\\nspeed=1x\\nprogress=continue\\n'\n"
                        "while :; do sleep 0.05; done\n");
  make(bin.string());
  engine_->stop_grace = 1s;
  const fs::path out = dir_.path() / "clip.mp4";
  std::ofstream(out) << "older clip";
  const fs::path wav = dir_.path() / "long.wav";
  std::ofstream(wav) << "older wav";

  // Queued behind others: cancelled before the worker starts, so nothing of it is made.
  auto render = std::make_shared<RenderJob>(pattern_job(out, 30.0));
  render->id = make_job_id(*render);
  auto writing = std::make_shared<RenderJob>(ltc_job(wav, 3600.0));
  writing->id = make_job_id(*writing);
  auto queued = std::make_shared<RenderJob>(pattern_job(dir_.path() / "sub" / "never.mp4"));
  queued->id = make_job_id(*queued);
  ASSERT_TRUE(engine_->cancel(*queued->id));
  engine_->_render_q.put(render);
  engine_->_render_q.put(writing);
  engine_->_render_q.put(queued);
  start();

  // Rendering: once the encoder has reported, the cancel stops it and the temporary goes.
  std::vector<ProgressMessage> seen;
  ASSERT_TRUE(poll_until(
      [&] {
        while (auto m = engine_->_progress_q.get_nowait())
          seen.push_back(*m);
        return !seen.empty() && seen.back().payload.starts_with("Rendering\u2026 0%");
      },
      20s));
  const int pid = read_pid(dir_.path() / "pid");
  EXPECT_TRUE(engine_->cancel(*render->id));
  std::vector<ProgressMessage> rest = until_outcome(*render->id);
  EXPECT_EQ(rest.back().payload, "Cancelled");
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(read_text(out), "older clip");

  // Writing LTC: the next chunk's report comes, then "Cancelled"; the older file stays.
  std::vector<ProgressMessage> w;
  ASSERT_TRUE(poll_until(
      [&] {
        while (auto m = engine_->_progress_q.get_nowait())
          w.push_back(*m);
        return w.size() >= 2;
      },
      20s));
  EXPECT_TRUE(engine_->cancel(*writing->id));
  std::vector<ProgressMessage> tail = until_outcome(*writing->id);
  w.insert(w.end(), tail.begin(), tail.end());
  EXPECT_EQ(w.back().payload, "Cancelled");
  EXPECT_TRUE(w[w.size() - 2].payload.starts_with("Rendering\u2026 ")) << w[w.size() - 2].payload;
  EXPECT_EQ(read_text(wav), "older wav");

  EXPECT_EQ(statuses(until_outcome(*queued->id)), (std::vector<std::string>{"Cancelled"}));
  EXPECT_FALSE(fs::exists(dir_.path() / "sub"));
  // Only the older files and the script remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}), 4);  // + pid file
  // Every mark went with its job; a cancel of an ended job is ignored, and the window is not told.
  EXPECT_FALSE(engine_->cancel(*render->id, [] { ADD_FAILURE() << "an ended job was told cancelled"; }));
  std::lock_guard lock(engine_->_proc_lock);
  EXPECT_TRUE(engine_->_cancel_requested.empty());
}

// The pid of the running process whose command line holds `needle`, or 0.
int pid_with_argument(const std::string& needle) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is read (the read then fails with ESRCH): it is not the one.
    std::string cmdline;
    try {
      cmdline = read_text(entry.path() / "cmdline");
    } catch (const std::exception&) {
      continue;
    }
    if (cmdline.find(needle) != std::string::npos && cmdline.rfind("ffmpeg", 0) == 0) return std::stoi(name);
  }
  return 0;
}

TEST_F(Engine, CancelStopsARealRenderEvenAFrozenOne) {
  // A real ffmpeg render stopped mid-way: once as it runs, once frozen by SIGSTOP (so it
  // cannot act on SIGTERM). It is gone within the grace time plus the kill, its temporary
  // goes, and the older clip of the name stays.
  make();
  start();
  for (bool frozen : {false, true}) {
    const fs::path out = dir_.path() / (frozen ? "frozen.mov" : "running.mov");
    std::ofstream(out) << "older clip";
    RenderJob job = pattern_job(out, 120.0);
    job.width = 1280;
    job.height = 720;
    job.codec = "prores_ks";
    auto j = queue(job);
    ASSERT_TRUE(until_progress_shown());
    // This test's own encoder: other tests (and other runs on the machine) render ".qorpart.mov"
    // temporaries too, so the search is for this test's folder.
    const std::string own_part = (dir_.path() / "").string();
    const int pid = pid_with_argument(own_part);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(read_text("/proc/" + std::to_string(pid) + "/stat").find(") T"), std::string::npos);
    if (frozen) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine_->cancel(*j->id));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    EXPECT_EQ(statuses(until_outcome(*j->id)).back(), "Cancelled");
    EXPECT_TRUE(poll_until([&] { return process_gone(pid); }, 2s)) << (frozen ? "frozen" : "running");
    EXPECT_EQ(read_text(out), "older clip");
    EXPECT_EQ(pid_with_argument(own_part), 0);
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"frozen.mov", "running.mov"}));
}

TEST_F(Engine, CancelAllAtTheEndLeavesNoTemporaryAndNoEncoder) {
  // The program ends while jobs render: a WAV being written, then a real encoder run, with
  // more queued behind. Each is cancelled in turn, the worker ends, and the folder holds
  // only the older files.
  make();
  start();
  const fs::path wav = dir_.path() / "long.wav";
  std::ofstream(wav) << "older wav";
  const fs::path clip = dir_.path() / "long.mov";
  std::ofstream(clip) << "older clip";
  for (bool encoder : {false, true}) {
    SCOPED_TRACE(encoder ? "encoder" : "wav");
    if (encoder) {
      make();
      start();
    }
    RenderJob first = encoder ? pattern_job(clip, 120.0) : ltc_job(wav, 36000.0);
    if (encoder) {
      first.width = 1280;
      first.height = 720;
      first.codec = "prores_ks";
    }
    auto running = queue(first);
    auto queued = queue(avsync_job(dir_.path() / "sub" / "never.mov"));
    ASSERT_TRUE(until_progress_shown());
    EXPECT_TRUE(engine_->cancel_all_and_wait(20s));
    started_ = false;
    std::vector<std::string> last;
    while (auto m = engine_->_progress_q.get_nowait())
      if (m->kind == "status") last.push_back(m->job_id.value_or("") + " " + m->payload);
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(last[last.size() - 2], *running->id + " Cancelled");
    EXPECT_EQ(last.back(), *queued->id + " Cancelled");
    EXPECT_EQ(pid_with_argument((dir_.path() / "").string()), 0);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"long.mov", "long.wav"}));
    EXPECT_EQ(read_text(wav), "older wav");
    EXPECT_EQ(read_text(clip), "older clip");
  }
}

TEST_F(Engine, ACancelAfterTheLastReportLeavesTheJobDone) {
  // The mark arrives once the WAV is complete: the file stays, and the outcome is shown
  // again so that the row does not keep "Cancelling…".
  make();
  const fs::path wav = dir_.path() / "done.wav";
  auto job = std::make_shared<RenderJob>(ltc_job(wav, 1.0));
  job->id = make_job_id(*job);
  engine_->_render_q.put(job);
  start();
  std::vector<ProgressMessage> got;
  auto drain = [&] {
    while (auto m = engine_->_progress_q.get_nowait())
      got.push_back(*m);
  };
  ASSERT_TRUE(poll_until(
      [&] {
        drain();
        return !got.empty() && got.back().payload.starts_with("Done");
      },
      20s));
  // Either the worker has ended the job (the cancel is ignored) or it clears the late mark.
  engine_->cancel(*job->id);
  ASSERT_TRUE(poll_until(
      [&] {
        std::lock_guard lock(engine_->_proc_lock);
        return engine_->_cancel_requested.empty();
      },
      10s));
  drain();
  EXPECT_TRUE(got.back().payload.starts_with("Done \u2192 "));
  EXPECT_EQ(probe_stream(wav.string(), "duration", "a:0"), "1.000000");
  std::lock_guard lock(engine_->_proc_lock);
  EXPECT_TRUE(engine_->_cancel_requested.empty());
}

// Every kind of job onto a full disk, with the real ffmpeg (which exits 0 after the failed last write of
// an MP4) and our own WAV writer: each fails with one line that names the file and the full disk, and
// the older file of its name stays as it was, with no temporary left.
TEST_F(Engine, AFullDiskFailsEveryKindAndKeepsTheOlderFile) {
  QOR_SMALL_DISK_OR_SKIP(disk, dir_.path() / "disk", 8 << 20);
  struct Case {
    const char* name;
    const char* kind;     // "pattern", "avsync" or "ltc"
    const char* pattern;  // for a pattern job
    const char* codec;    // nullptr: H.264
    double duration;
    bool embed_ltc;
    std::size_t leave;  // bytes left free on the disk
  };
  const Case cases[] = {
      {"bars.mp4", "pattern", "smpte_bars", nullptr, 1.0, false, 2048},
      // Room for the frames, not for the index at the end, after whose failed write ffmpeg exits 0.
      {"moving.mp4", "pattern", "moving_testsrc", nullptr, 0.2, false, 24 * 1024},
      {"bars.mov", "pattern", "smpte_bars", "prores_ks", 1.0, false, 2048},
      // Room for the LTC audio (96 kB), not for the clip.
      {"bars_ltc.mov", "pattern", "smpte_bars", "prores_ks", 1.0, true, 400 * 1024},
      {"sync.mov", "avsync", nullptr, "prores_ks", 1.0, false, 2048},
      {"take.wav", "ltc", nullptr, nullptr, 60.0, false, 2048},
  };
  const auto job_of = [&](const Case& c) {
    const fs::path out = disk.path() / c.name;
    if (std::string_view(c.kind) == "ltc") return ltc_job(out, c.duration);
    RenderJob j = std::string_view(c.kind) == "avsync" ? avsync_job(out) : pattern_job(out, c.duration);
    if (c.pattern) j.pattern = c.pattern;
    if (c.codec) j.codec = c.codec;
    j.width = 640;
    j.height = 360;
    j.duration = c.duration;
    j.embed_ltc = c.embed_ltc;
    return j;
  };
  for (const Case& c : cases)
    std::ofstream(disk.path() / c.name) << "older " << c.name;
  make();
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(disk.path() / "filler");
    disk.fill(c.leave);
    auto j = queue(job_of(c));
    const std::vector<ProgressMessage> m = until_outcome(*j->id);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(statuses(m).back(), "FAILED");
    EXPECT_EQ(m.back().kind, "error");
    EXPECT_EQ(m.back().payload, std::string(c.name) + " was not written: the disk is full (No space left on device).");
    EXPECT_EQ(read_text(disk.path() / c.name), std::string("older ") + c.name);
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(disk.path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"bars.mov", "bars.mp4", "bars_ltc.mov", "filler", "moving.mp4",
                                            "sync.mov", "take.wav"}));
}

// Every kind of job into an Export folder on a read-only disk (EROFS from the kernel, which the
// superuser meets too) and into one that is a file: each fails with one line that names the folder
// (or the older file it was to replace), never a hidden temporary of ours, and says why once; the
// older files stay as they were and nothing is left beside them.
TEST_F(Engine, AReadOnlyFolderOrAFileInItsPlaceFailsInOneLine) {
  QOR_SMALL_DISK_OR_SKIP(disk, dir_.path() / "disk", 8 << 20);
  const fs::path ro = disk.path();
  const fs::path file = dir_.path() / "not a folder";
  std::ofstream(file) << "a file";
  for (const char* name : {"bars.mp4", "bars_ltc.mov", "sync.mov", "take.wav"})
    std::ofstream(ro / name) << "older " << name;
  ASSERT_TRUE(disk.make_read_only());
  const std::string in_ro = "Cannot write into \"" + ro.string() + "\": Read-only file system.";
  const std::string in_file = "Cannot write into \"" + file.string() + "\": it is a file, not a folder.";
  struct Case {
    const char* kind;  // "pattern", "pattern+ltc", "avsync" or "ltc"
    fs::path out;
    std::string error;
  };
  const auto replacing = [&](const char* name) {
    return "cannot replace '" + (ro / name).string() + "': Read-only file system";
  };
  const std::vector<Case> cases = {
      {"pattern", ro / "new.mp4", in_ro},
      {"pattern+ltc", ro / "new_ltc.mov", in_ro},
      {"avsync", ro / "new_sync.mov", in_ro},
      {"ltc", ro / "new.wav", "cannot create '" + (ro / "new.wav").string() + "': Read-only file system"},
      // An older file of the name is the one named, with the same one reason.
      {"pattern", ro / "bars.mp4", replacing("bars.mp4")},
      {"pattern+ltc", ro / "bars_ltc.mov", in_ro},  // its LTC audio is refused first
      {"avsync", ro / "sync.mov", replacing("sync.mov")},
      {"ltc", ro / "take.wav", replacing("take.wav")},
      {"pattern", file / "bars.mp4", in_file},
      {"avsync", file / "sync.mov", in_file},
      {"ltc", file / "take.wav", in_file},
      {"pattern", file / "sub" / "bars.mp4",
       "Cannot write into \"" + (file / "sub").string() + "\": \"" + file.string() + "\" is a file, not a folder."},
  };
  make();
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.string());
    const std::string kind = c.kind;
    RenderJob j = kind == "ltc" ? ltc_job(c.out, 1.0) : kind == "avsync" ? avsync_job(c.out) : pattern_job(c.out);
    if (kind == "pattern+ltc") {
      j.codec = "prores_ks";
      j.embed_ltc = true;
    }
    auto q = queue(j);
    const std::vector<ProgressMessage> m = until_outcome(*q->id);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(statuses(m).back(), "FAILED");
    EXPECT_EQ(m.back().kind, "error");
    EXPECT_EQ(m.back().payload, c.error);
  }
  for (const char* name : {"bars.mp4", "bars_ltc.mov", "sync.mov", "take.wav"})
    EXPECT_EQ(read_text(ro / name), std::string("older ") + name);
  EXPECT_EQ(std::distance(fs::directory_iterator(ro), fs::directory_iterator()), 4);
  EXPECT_EQ(read_text(file), "a file");
}

}  // namespace
}  // namespace qorgenerator
