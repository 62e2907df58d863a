// A batch of 40 short clips converted to HAP and to ProRes with 1, 4 and 8 jobs: through the batch
// scheduler, and as the same ffmpeg commands run by `xargs -P <jobs>` (the anchor: what a user would
// type to run them without this program). The commands are built from the files' records as the
// scheduler builds them, each encoder's share of the cores included (core_share of the encoders at
// once as each file starts), so the two sides differ only by what the scheduler adds around each
// encoder: its threads, its checks of each output, its messages. Each iteration is one pair of runs,
// the side that goes first alternating; the "overhead" counter is the median of the pairs' ratios
// (scheduler over xargs). The goal is below 1.05 for each codec at each job count, six goals. Short
// clips make what the scheduler adds per clip (a process per clip was 1.40x at 4 jobs) show. Fifteen
// pairs each: on a shared machine the runs of one side spread by several per cent.
//
// A batch of one file, a 4K clip into ProRes 4444, at 1, 2 and 4 jobs against the same command typed
// by hand (the builder's command without a thread count: ffmpeg's own choice), in pairs the same way:
// below 1.1x each, three goals (a batch of one at 4 jobs took 2x when each encoder got the cores over
// Parallel whatever the batch held).
//
// The peak memory of a 12000x12000 PNG's encoder into HAP, through the scheduler: alone at 1 job, and
// at 8 jobs as the first of eight files that start together (seven small stills beside it). Its
// threads are bounded by its size, so the one at 1 job holds no more frames than the one at 8 (it
// took 8.5 GB against 2.7 GB when a still got every core): the goal is a peak at 1 job no higher than
// at 8 by more than a tenth of one decoded picture of 432 MB (one more frame in flight is a whole
// one; the encoder's threads hold about a megabyte each beside the frames), one goal. Each encoder runs under /usr/bin/time, which writes its peak beside its output. One run each:
// they take some GB.
//
// Each goal prints a line with its figure, the goal and "ok" or "FAILED" as its case ends, and the
// last line counts the goals met. A run counts only when every file was written (the scheduler
// reported each "Done", the anchor ended with status 0, and every output is there): a side that
// failed its files would be quick for nothing. A missed goal, a goal not measured or a failed run
// makes the program exit with status 1.
//
// The machine is shared: run it pinned, e.g.
//   taskset -c 4-11 build/bench/bench_qorconvert_batch
#include <benchmark/benchmark.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "bench/errored_cases.h"
#include "bench/figures.h"
#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"

namespace {

using qor::bench::median;
using qor::bench::cores_and_load;

namespace fs = std::filesystem;
using namespace qorconvert;

constexpr int kClips = 40;
constexpr double kGoal = 1.05;
constexpr int kPairs = 15;
const char* const kCodecs[] = {"hap", "prores_ks"};

// A file's record as the folder scan makes it, probe included.
FileRef record_of(const fs::path& p) {
  auto f = std::make_shared<FileInfo>();
  f->path = p.string();
  f->rel_path = p.filename().string();
  apply_probe(*f, detect_alpha_and_codec(std::string("ffprobe"), p));
  return f;
}

struct Clips {
  fs::path dir;
  std::vector<FileRef> records;  // as the folder scan makes them, probe included
  Clips() {
    std::string tmpl = (fs::temp_directory_path() / "qc_batch_bench_XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    for (int i = 0; i < kClips; ++i) {
      const fs::path p = dir / ("clip" + std::to_string(i) + ".mkv");
      platform::ProcessSpec spec;
      spec.argv = {
          "ffmpeg",  "-v",    "error", "-y",         "-f",   "lavfi", "-i",   "testsrc2=s=256x256:r=25:d=0.8",
          "-f",      "lavfi", "-i",    "sine=d=0.8", "-c:v", "ffv1",  "-c:a", "pcm_s16le",
          p.string()};
      platform::run_process(spec);
      records.push_back(record_of(p));
    }
  }
  ~Clips() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path out(int run, int i, std::string_view codec) const {
    return dir / ("out" + std::to_string(run)) / ("clip" + std::to_string(i) + _codec_container(codec));
  }
};

Clips& clips() {
  static Clips c;
  return c;
}

// The encoder the runs start; "true" measures what the scheduler adds around a process that does nothing.
std::string g_encoder = "ffmpeg";

ConvertSettings settings() {
  ConvertSettings s;
  s.ffmpeg_path = g_encoder;
  s.ffprobe_path = "ffprobe";
  s.ame_jobs = "1";
  return s;
}

// The first output of a run that is not there or holds nothing; "" when every one is written.
std::string missing_output(int run, const std::string& codec) {
  for (int i = 0; i < kClips; ++i) {
    struct stat st {};
    if (::stat(clips().out(run, i, codec).c_str(), &st) != 0 || st.st_size == 0)
      return clips().out(run, i, codec).filename().string() + " was not written";
  }
  return "";
}
bool outputs_written(int run, const std::string& codec) {
  return missing_output(run, codec).empty();
}

// A run's time, whether every file of it was converted, and what went wrong when one was not.
struct Run {
  double seconds = 0;
  bool written = false;
  std::string why;
};

Run scheduler_run(int jobs, int run, const std::string& codec) {
  SafeQueue<StatusMessage> q;
  platform::CancelToken cancel;
  BatchContext ctx{settings(), RunContext{&q, &cancel, nullptr}, {}, nullptr, nullptr, {}};
  std::vector<BatchItem> items;
  for (int i = 0; i < kClips; ++i)
    items.push_back({clips().records[i], {}, clips().out(run, i, codec)});
  const auto start = std::chrono::steady_clock::now();
  _convert_thread(ctx, items, codec, "", jobs);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::map<const FileInfo*, std::pair<std::string, std::string>> last_status;
  while (auto m = q.get_nowait())
    if (const auto* st = std::get_if<FileStatusMsg>(&*m)) last_status[st->info.get()] = {st->status, st->note};
  std::string why = last_status.size() == static_cast<std::size_t>(kClips)
                        ? ""
                        : std::to_string(kClips - last_status.size()) + " file(s) without a status";
  for (const auto& [file, status] : last_status)
    if (why.empty() && status.first != "Done")
      why = file->rel_path + " ended " + status.first + " (" + status.second + ")";
  if (why.empty()) why = missing_output(run, codec);
  // The encoder that does nothing writes nothing, and the scheduler fails its files for that.
  return {t, g_encoder != "ffmpeg" || why.empty(), why};
}

// The same commands run by xargs with the same parallelism: each command the scheduler would build
// from the same record, run with progress as the scheduler runs it, one line of NUL-separated words
// per clip (every command of a run has the same number of words).
Run xargs_run(int jobs, int run, const std::string& codec) {
  for (int i = 0; i < kClips; ++i)
    fs::create_directories(clips().out(run, i, codec).parent_path());
  ConvertSettings s = settings();
  std::string words;
  std::size_t per_command = 0;
  for (int k = 0; k < kClips; ++k) {
    s.encoders_at_once = encoders_at_once(jobs, kClips, static_cast<std::size_t>(k));
    s.encoder_threads = core_share(s.encoders_at_once);
    const FileInfo& f = *clips().records[k];
    const std::vector<std::string> argv = runner_argv(
        _build_cmd(s, f.path, clips().out(run, k, codec), codec, f.has_alpha, nullptr, std::nullopt, f.duration,
                   false, source_facts(f)),
        true);
    if (per_command != 0 && argv.size() - 1 != per_command) return {};
    per_command = argv.size() - 1;
    for (std::size_t w = 1; w < argv.size(); ++w)
      words += argv[w] + '\0';
  }
  const fs::path list = clips().dir / ("commands" + std::to_string(run));
  std::ofstream(list, std::ios::binary) << words;
  platform::ProcessSpec spec;
  spec.argv = {"xargs", "-0", "-a", list.string(), "-P", std::to_string(jobs), "-n", std::to_string(per_command),
               g_encoder};
  spec.capture_stdout = false;
  const auto start = std::chrono::steady_clock::now();
  const int rc = platform::run_process(spec).exit_code;
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ec;
  fs::remove(list, ec);
  return {t, g_encoder != "ffmpeg" || (rc == 0 && outputs_written(run, codec)), ""};
}

constexpr int kGoals = 10;  // HAP and ProRes at 1, 4 and 8 jobs; one file at 1, 2 and 4; the still's peak
std::mutex g_judged_mutex;
int g_goals_met = 0, g_goals_judged = 0;
bool g_failed = false;  // a goal missed, or a run whose files were not all written

// A goal measured: counted, and the program fails when it was missed. Under g_judged_mutex.
bool judge(bool ok) {
  ++g_goals_judged;
  g_goals_met += ok;
  g_failed = g_failed || !ok;
  return ok;
}

// A case that could not measure: its line says why, and the program fails.
void fail_case(benchmark::State& state, const std::string& what, const std::string& why) {
  std::lock_guard lock(g_judged_mutex);
  g_failed = true;
  std::printf("%s: FAILED, %s\n", what.c_str(), why.c_str());
  std::fflush(stdout);
  state.SkipWithError(why.c_str());
}

// The pairs of a case: the anchor's run and the scheduler's, the side that goes first alternating.
struct Pairs {
  bool anchor_first = true;
  template <class Anchor, class Scheduler>
  std::pair<Run, Run> run(Anchor anchor, Scheduler scheduler) {
    Run a, s;
    if (anchor_first) {
      a = anchor();
      s = scheduler();
    } else {
      s = scheduler();
      a = anchor();
    }
    anchor_first = !anchor_first;
    return {a, s};
  }
};

void run_pairs(benchmark::State& state, const std::string& codec, bool judged) {
  const int jobs = static_cast<int>(state.range(0));
  const std::string what =
      (g_encoder == "ffmpeg" ? codec : "an encoder that does nothing (" + g_encoder + ")") + " at " +
      std::to_string(jobs) + " job(s)";
  clips();
  static int run = 0;  // every run writes a folder of its own
  std::vector<double> ratios, anchors, scheds;
  Pairs pairs;
  for (auto _ : state) {
    const int first = run;
    run += 2;
    const auto [d, s] = pairs.run([&] { return xargs_run(jobs, first, codec); },
                                  [&] { return scheduler_run(jobs, first + 1, codec); });
    std::error_code ec;
    fs::remove_all(clips().dir / ("out" + std::to_string(first)), ec);
    fs::remove_all(clips().dir / ("out" + std::to_string(first + 1)), ec);
    if (!d.written || !s.written) {
      fail_case(state, "batch of " + std::to_string(kClips) + " clips to " + what,
                std::string(!s.written ? "the scheduler" : "xargs") + " did not write every file" +
                    (!s.written && !s.why.empty() ? ": " + s.why : ""));
      return;
    }
    anchors.push_back(d.seconds);
    scheds.push_back(s.seconds);
    ratios.push_back(s.seconds / d.seconds);
    state.SetIterationTime(s.seconds);
  }
  const double overhead = median(ratios);
  state.counters["xargs_s"] = median(anchors);
  state.counters["scheduler_s"] = median(scheds);
  state.counters["overhead"] = overhead;
  std::lock_guard lock(g_judged_mutex);
  if (judged) {
    const bool ok = judge(overhead < kGoal);
    std::printf(
        "batch of %d clips to %s: the scheduler takes %.3fx the time of xargs -P%d (medians %.2f s "
        "and %.2f s, %zu pairs, %s; goal < %.2fx): %s\n",
        kClips, what.c_str(), overhead, jobs, median(scheds), median(anchors), ratios.size(),
        cores_and_load().c_str(), kGoal, ok ? "ok" : "FAILED, above the goal");
  } else {
    std::printf(
        "batch of %d clips to %s: the scheduler takes %.3fx the time of xargs -P%d (medians %.3f s and "
        "%.3f s, %s; no goal)\n",
        kClips, what.c_str(), overhead, jobs, median(scheds), median(anchors), cores_and_load().c_str());
  }
  std::fflush(stdout);
}

void BM_BatchHap(benchmark::State& state) {
  run_pairs(state, kCodecs[0], true);
}
void BM_BatchProRes(benchmark::State& state) {
  run_pairs(state, kCodecs[1], true);
}
BENCHMARK(BM_BatchHap)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPairs);
BENCHMARK(BM_BatchProRes)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPairs);

// The same with an encoder that does nothing: the scheduler's own cost around each process (no goal:
// against a process that does nothing, any cost is a large share).
void BM_BatchEmptyEncoder(benchmark::State& state) {
  g_encoder = "/bin/true";
  run_pairs(state, "hap", false);
  g_encoder = "ffmpeg";
}
BENCHMARK(BM_BatchEmptyEncoder)
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPairs);

// ---- A batch of one file against the same command by hand ----

constexpr double kOneFileGoal = 1.1;
constexpr int kOneFilePairs = 5;

// A 4K clip of two seconds (H.264, as cameras and exports give them) and its record.
struct BigClip {
  fs::path dir, src;
  FileRef record;
  BigClip() {
    std::string tmpl = (fs::temp_directory_path() / "qc_one_file_bench_XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    src = dir / "clip4k.mp4";
    platform::ProcessSpec spec;
    spec.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=25:d=2", "-c:v",
                 "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", src.string()};
    platform::run_process(spec);
    record = record_of(src);
  }
  ~BigClip() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

BigClip& big_clip() {
  static BigClip c;
  return c;
}

// The file converted by a batch of one through the scheduler.
Run one_file_batch(int jobs, const fs::path& out) {
  SafeQueue<StatusMessage> q;
  platform::CancelToken cancel;
  BatchContext ctx{settings(), RunContext{&q, &cancel, nullptr}, {}, nullptr, nullptr, {}};
  const auto start = std::chrono::steady_clock::now();
  _convert_thread(ctx, {{big_clip().record, {}, out}}, "prores4444", "", jobs);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string why = "no status";
  while (auto m = q.get_nowait())
    if (const auto* st = std::get_if<FileStatusMsg>(&*m)) why = st->status == "Done" ? "" : st->status + " (" + st->note + ")";
  std::error_code ec;
  if (why.empty() && fs::file_size(out, ec) == 0) why = "no output";
  return {t, why.empty(), why};
}

// The command the builder makes with no thread count, as a user would type it.
Run one_file_by_hand(const fs::path& out) {
  const FileInfo& f = *big_clip().record;
  platform::ProcessSpec spec;
  spec.argv = _build_cmd(settings(), f.path, out, "prores4444", f.has_alpha, nullptr, std::nullopt, f.duration, false,
                         source_facts(f));
  spec.argv.insert(spec.argv.begin() + 1, "-nostdin");
  spec.capture_stdout = false;
  fs::create_directories(out.parent_path());
  const auto start = std::chrono::steady_clock::now();
  const platform::ProcessResult r = platform::run_process(spec);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ec;
  return {t, r.exit_code == 0 && fs::file_size(out, ec) > 0, r.err_tail};
}

void BM_OneFile(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  static int run = 0;
  std::vector<double> ratios, hands, scheds;
  Pairs pairs;
  for (auto _ : state) {
    const fs::path a = big_clip().dir / ("out" + std::to_string(run++)) / "clip4k.mov";
    const fs::path b = big_clip().dir / ("out" + std::to_string(run++)) / "clip4k.mov";
    const auto [h, s] = pairs.run([&] { return one_file_by_hand(a); }, [&] { return one_file_batch(jobs, b); });
    std::error_code ec;
    fs::remove_all(a.parent_path(), ec);
    fs::remove_all(b.parent_path(), ec);
    if (!h.written || !s.written) {
      fail_case(state, "a batch of one 4K clip to ProRes 4444 at " + std::to_string(jobs) + " job(s)",
                !s.written ? "the scheduler failed: " + s.why : "the command by hand failed: " + h.why);
      return;
    }
    hands.push_back(h.seconds);
    scheds.push_back(s.seconds);
    ratios.push_back(s.seconds / h.seconds);
    state.SetIterationTime(s.seconds);
  }
  const double ratio = median(ratios);
  state.counters["by_hand_s"] = median(hands);
  state.counters["scheduler_s"] = median(scheds);
  state.counters["ratio"] = ratio;
  std::lock_guard lock(g_judged_mutex);
  const bool ok = judge(ratio < kOneFileGoal);
  std::printf(
      "a batch of one 4K clip to ProRes 4444 at %d job(s): %.3fx the time of the command by hand (medians "
      "%.2f s and %.2f s, %zu pairs, %s; goal < %.2fx): %s\n",
      jobs, ratio, median(scheds), median(hands), ratios.size(), cores_and_load().c_str(), kOneFileGoal,
      ok ? "ok" : "FAILED, above the goal");
  std::fflush(stdout);
}
BENCHMARK(BM_OneFile)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kOneFilePairs);

// ---- A big still's peak memory at 1 job and at 8 ----

constexpr double kPicture = 12000.0 * 12000.0 * 3;  // bytes of the big still decoded (rgb24)
constexpr int kSmallStills = 7;

// A 12000x12000 PNG (rgb24, 432 MB decoded) and seven small ones, and an encoder that runs ffmpeg
// under /usr/bin/time, which writes its peak (in KB) to "<output>.peak".
struct BigStill {
  fs::path dir, big, wrapper;
  std::vector<FileRef> small;
  FileRef big_record;
  BigStill() {
    std::string tmpl = (fs::temp_directory_path() / "qc_still_bench_XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    big = dir / "big.png";
    auto make = [](const std::string& source, const fs::path& png) {
      platform::ProcessSpec spec;
      spec.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1", png.string()};
      platform::run_process(spec);
    };
    make("testsrc2=s=12000x12000", big);
    big_record = record_of(big);
    for (int i = 0; i < kSmallStills; ++i) {
      const fs::path png = dir / ("small" + std::to_string(i) + ".png");
      make("testsrc2=s=320x240", png);
      small.push_back(record_of(png));
    }
    wrapper = dir / "timed_ffmpeg";
    std::ofstream(wrapper) << "#!/bin/sh\nfor a; do last=$a; done\nexec /usr/bin/time -f %M -o \"$last.peak\" ffmpeg \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
  }
  ~BigStill() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The big still's encoder's peak in bytes through a batch at `jobs`, with the small stills after it
// when `crowded`; 0 when the batch or the measure failed (`why` says).
double still_peak(BigStill& b, int jobs, bool crowded, std::string& why) {
  const fs::path out = b.dir / ("out" + std::to_string(jobs));
  std::error_code ec;
  fs::remove_all(out, ec);
  SafeQueue<StatusMessage> q;
  platform::CancelToken cancel;
  ConvertSettings s = settings();
  s.ffmpeg_path = b.wrapper.string();
  BatchContext ctx{s, RunContext{&q, &cancel, nullptr}, {}, nullptr, nullptr, {}};
  std::vector<BatchItem> items = {{b.big_record, {}, out / "big.mov"}};
  for (int i = 0; crowded && i < kSmallStills; ++i)
    items.push_back({b.small[static_cast<std::size_t>(i)], {}, out / ("small" + std::to_string(i) + ".mov")});
  _convert_thread(ctx, items, "hap", "", jobs);
  std::map<const FileInfo*, std::string> last;
  while (auto m = q.get_nowait())
    if (const auto* st = std::get_if<FileStatusMsg>(&*m)) last[st->info.get()] = st->status + " " + st->note;
  for (const BatchItem& item : items)
    if (!last[item.info.get()].starts_with("Done")) {
      why = item.info->rel_path + " ended " + last[item.info.get()];
      return 0;
    }
  // The encoder wrote its output under a temporary name, and its peak beside that name.
  for (const fs::directory_entry& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(".big") && !name.starts_with("big")) continue;
    if (!name.ends_with(".peak")) continue;
    std::ifstream in(e.path());
    std::string line, kb;
    while (std::getline(in, line))
      if (!line.empty()) kb = line;
    const std::optional<double> v = kb.empty() ? std::nullopt : std::optional<double>(std::atof(kb.c_str()));
    if (v && *v > 0) return *v * 1024;
  }
  why = "no peak was written beside the big still's output";
  return 0;
}

void BM_StillPeak(benchmark::State& state) {
  static BigStill b;
  double alone = 0, crowded = 0;
  std::string why;
  for (auto _ : state) {
    // One at a time: each takes some GB.
    alone = still_peak(b, 1, false, why);
    if (alone > 0) crowded = still_peak(b, 8, true, why);
  }
  if (alone <= 0 || crowded <= 0) {
    fail_case(state, "a 12000x12000 still's peak", why);
    return;
  }
  state.counters["peak_1_job_MB"] = alone / 1e6;
  state.counters["peak_8_jobs_MB"] = crowded / 1e6;
  std::lock_guard lock(g_judged_mutex);
  const bool ok = judge(alone <= crowded + kPicture / 10);
  std::printf(
      "a 12000x12000 PNG to HAP: its encoder's peak is %.0f MB alone at 1 job and %.0f MB among 8 at 8 jobs "
      "(%+.0f MB, %s; goal no higher than %.0f MB, a tenth of its decoded picture): %s\n",
      alone / 1e6, crowded / 1e6, (alone - crowded) / 1e6, cores_and_load().c_str(), kPicture / 10 / 1e6,
      ok ? "ok" : "FAILED, above the goal");
  std::fflush(stdout);
}
BENCHMARK(BM_StillPeak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  qor::bench::ErrorNotingReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const int errored = qor::bench::errored_status(reporter);
  // A goal that was not measured (a filtered run, a case that failed) is no goal met.
  const bool all = g_goals_met == kGoals;
  std::printf("batch scheduler: %d of %d goals met (%d measured)%s\n", g_goals_met, kGoals, g_goals_judged,
              all && !g_failed ? "" : ": FAILED");
  return all && !g_failed && !errored ? 0 : 1;
}
