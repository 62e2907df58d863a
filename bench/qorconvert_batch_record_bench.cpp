// A long batch in the real main window, and what its output record costs, at 2,000 and 20,000
// one-frame stills.
// - BM_LongBatchAnswers/<stills>: 16 x 16 PNGs the benchmark writes, 500 to a folder, listed by the
//   window's own scan and converted by its own Convert (HAP, 8 jobs), the record kept in the scanned
//   folder as a user's is. While the batch runs (from the moment Convert has started it until its end
//   has been handled, the end's save of the record included) a probe stands every 100 ms: a Tcl timer
//   set for 100 ms after the last one ran, whose lateness is how long the window kept it waiting (what
//   Cancel, the list or the close would have waited). Goals: every probe answered within 100 ms; and
//   the batch's work a file (the CPU time of the converter, every thread of it, and of its encoders) at
//   20,000 stills within 1.25x of that at 2,000: a finished file costs no work that grows with the list
//   beyond what the encoders' own work hides. Also told: the files a second, and the converter's own
//   CPU time a file, which holds Tk's drawing of a list ten times as long.
// - BM_RecordOfALongBatch/<stills>: the record's part of such a batch alone, on the units the window's
//   batch uses: each output (a small file) put in place with its entry by the batch's record
//   (BatchRecord) and its Done posted, then the window's save of the whole list at the end, timed by
//   this thread's CPU time (the record's reading, merging and writing, and the system's on its behalf).
//   Told, with no goal: each output's entry rewrites the record whole, since it lands with its output,
//   so what a file costs grows with the record's bytes; nothing else of it does.
// A batch counts only when every still was converted and the record, read by Python's json, names
// every output. A window batch still running after 15 minutes is cancelled, and its figures are those
// of the files it finished (FAILED). Each goal prints a line with its figure, the goal and "ok" or
// "FAILED"; a missed goal, a goal not measured or a failed batch makes the program exit with status 1.
//
// It needs a display and takes some minutes. Run it pinned, e.g.
//   taskset -c 4-11 xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" build/bench/bench_qorconvert_batch_record
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/converter_window.h"
#include "bench/errored_cases.h"
#include "bench/figures.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/batch_record.h"
#include "qorconvert/media/manifest.h"
#include "qorconvert/media/naming.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "raster/image.h"
#include "tk/tk.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::bench::cores_and_load;
using qorconvert::RaraViduzevApp;

constexpr double kAnswerGoalMs = 100;
constexpr double kPerFileGoal = 1.25;  // the batch's CPU time a file, 20,000 files over 2,000
constexpr auto kBatchLimit = 15min;

// CPU seconds of this process, all its threads, or of the calling thread.
double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double own_cpu_seconds() {
  return cpu_seconds(RUSAGE_SELF);
}
// Of the encoders this process started and has waited for.
double encoders_cpu_seconds() {
  return cpu_seconds(RUSAGE_CHILDREN);
}

// The source folder of `n` stills, each of its own colour.
struct Stills {
  explicit Stills(long n) {
    fs::create_directories(out());
    for (long i = 0; i < n; ++i) {
      const fs::path folder = src() / ("f" + std::to_string(i / 500));
      if (i % 500 == 0) fs::create_directories(folder);
      const raster::Image img(16, 16, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                              static_cast<std::uint8_t>(i >> 16), 255);
      ok = ok && raster::save_png(folder / ("still_" + std::to_string(i) + ".png"), img);
    }
  }
  fs::path src() const { return dir.path() / "src"; }
  fs::path out() const { return dir.path() / "out"; }
  qor::test::TempDir dir;
  bool ok = true;
};

using World = qor::bench::ConverterWindow;

// The probe: each run notes how late it ran, and when it was due (ms since the start), and sets the
// next one 100 ms on.
constexpr const char* kProbeScript = R"TCL(
  proc qor_probe {} {
    set now [clock milliseconds]
    lappend ::qor_probe_late [expr {$now - $::qor_probe_due}] [expr {$::qor_probe_due - $::qor_probe_t0}]
    set ::qor_probe_due [expr {$now + 100}]
    set ::qor_probe_id [after 100 qor_probe]
  }
  proc qor_probe_start {} {
    set ::qor_probe_late {}
    set ::qor_probe_t0 [clock milliseconds]
    set ::qor_probe_due [expr {$::qor_probe_t0 + 100}]
    set ::qor_probe_id [after 100 qor_probe]
  }
  # The probe that was due and has not run yet counts with how late it is by now: a window that
  # never came back to its timers until the batch's end was handled answered none of them.
  proc qor_probe_stop {} {
    after cancel $::qor_probe_id
    set now [clock milliseconds]
    if {$now > $::qor_probe_due} {
      lappend ::qor_probe_late [expr {$now - $::qor_probe_due}] [expr {$::qor_probe_due - $::qor_probe_t0}]
    }
  }
)TCL";

struct BatchFigures {
  long files = 0, finished = 0;
  double seconds = 0, own_cpu = 0, encoders_cpu = 0;  // the batch's, from Convert to its end handled
  double convert_press_ms = 0;      // Convert's own handler, before the batch runs
  std::vector<double> late_ms;      // each probe's lateness
  std::vector<double> due_s;        // when it was due, from the start of the probes
  std::string why;                  // what went wrong; empty when every still was converted and recorded
  double worst() const { return late_ms.empty() ? 0 : *std::max_element(late_ms.begin(), late_ms.end()); }
  double worst_due_s() const {
    return late_ms.empty() ? 0 : due_s[std::max_element(late_ms.begin(), late_ms.end()) - late_ms.begin()];
  }
  double own_cpu_ms_per_file() const { return finished ? 1000 * own_cpu / static_cast<double>(finished) : 0; }
  double cpu_ms_per_file() const {
    return finished ? 1000 * (own_cpu + encoders_cpu) / static_cast<double>(finished) : 0;
  }
};

// "<outputs recorded> <outputs on disk>" of the record, read by Python's json.
std::string recorded_and_present(const Stills& s) {
  return qorconvert::test::python(R"(
import json, os, sys
files = json.load(open(os.path.join(sys.argv[1], ".qorconvert.json"), encoding="utf-8"))["files"]
outs = [e.get("output") for e in files.values() if isinstance(e, dict) and e.get("output")]
print(len(outs), sum(os.path.isfile(os.path.join(sys.argv[2], o)) for o in outs), end="")
)",
                                  {s.src().string(), s.out().string()});
}

BatchFigures run_batch(World& w, const Stills& s, long n) {
  BatchFigures fig;
  fig.files = n;
  RaraViduzevApp& app = *w.app;
  app.source_var.set(s.src().string());
  app.output_var.set(s.out().string());
  app.codec_var.set("hap");
  app.jobs_var.set("8");
  app._scan_files();
  if (!w.interp->run_until([&] { return !app.list_being_read(); }, 10min) ||
      app.files.size() != static_cast<std::size_t>(n)) {
    fig.why = "the scan listed " + std::to_string(app.files.size()) + " of " + std::to_string(n) + " stills";
    return fig;
  }
  w.interp->eval_constant(kProbeScript);
  const auto start = std::chrono::steady_clock::now();
  const double cpu = own_cpu_seconds(), encoders = encoders_cpu_seconds();
  app._start_convert(false);
  fig.convert_press_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!app.converting) {
    fig.why = "Convert started no batch";
    return fig;
  }
  w.interp->eval_constant("qor_probe_start");
  // The limit is kept off the window's thread: a window that does not come back to its event loop
  // could not be told to cancel.
  std::mutex m;
  std::condition_variable cv;
  bool over = false, ended = true;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, kBatchLimit, [&] { return over; })) {
      ended = false;
      app.cancel_flag.cancel();
    }
  });
  w.interp->run_until([&] { return !app.converting; }, kBatchLimit + 30min);
  {
    const std::lock_guard lock(m);
    over = true;
  }
  cv.notify_all();
  watchdog.join();
  fig.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fig.own_cpu = own_cpu_seconds() - cpu;
  fig.encoders_cpu = encoders_cpu_seconds() - encoders;
  w.interp->eval_constant("qor_probe_stop");
  const std::vector<std::string> probes = w.interp->call_list({"set", "::qor_probe_late"});
  for (std::size_t i = 0; i + 1 < probes.size(); i += 2) {
    fig.late_ms.push_back(std::stod(probes[i]));
    fig.due_s.push_back(std::stod(probes[i + 1]) / 1000);
  }
  std::map<std::string, long> statuses;
  for (const qorconvert::FileRef& f : app.files)
    ++statuses[f->status];
  fig.finished = statuses[std::string(qorconvert::STATUS_DONE)];
  if (!ended) {
    fig.why = "still running after " + std::to_string(kBatchLimit.count()) + " minutes (" +
              std::to_string(fig.finished) + " of " + std::to_string(n) + " converted): cancelled";
  } else if (fig.finished != n) {
    fig.why = std::to_string(n - fig.finished) + " stills not converted";
  } else if (const std::string counts = recorded_and_present(s);
             counts != std::to_string(n) + " " + std::to_string(n)) {
    fig.why = "the record names and finds \"" + counts + "\" outputs of " + std::to_string(n);
  }
  return fig;
}

bool g_failed = false;
std::map<long, double> g_cpu_per_file;     // files -> CPU ms per file, converter and encoders, of batches that counted
std::map<long, double> g_own_per_file;     // files -> the converter's own CPU ms per file
std::map<long, double> g_record_per_file;  // files -> the record's CPU ms per file

void BM_LongBatchAnswers(benchmark::State& state) {
  const long n = state.range(0);
  const std::unique_ptr<World> made =
      qor::bench::made_for_case<World>(state, [] { return std::make_unique<World>(); });
  if (!made) {
    g_failed = true;
    return;
  }
  const Stills stills(n);
  if (!stills.ok) {
    g_failed = true;
    state.SkipWithError("the stills could not be written");
    return;
  }
  BatchFigures fig;
  for (auto _ : state) {
    fig = run_batch(*made, stills, n);
    state.SetIterationTime(fig.seconds);
  }
  const double worst = fig.worst();
  const long late = std::count_if(fig.late_ms.begin(), fig.late_ms.end(), [](double v) { return v > kAnswerGoalMs; });
  state.counters["files_per_s"] = fig.seconds > 0 ? fig.finished / fig.seconds : 0;
  state.counters["own_cpu_ms_per_file"] = fig.own_cpu_ms_per_file();
  state.counters["cpu_ms_per_file"] = fig.cpu_ms_per_file();
  state.counters["probes"] = static_cast<double>(fig.late_ms.size());
  state.counters["worst_ms"] = worst;
  state.counters["late"] = static_cast<double>(late);
  const bool answered = worst <= kAnswerGoalMs && !fig.late_ms.empty();
  g_failed = g_failed || !answered || !fig.why.empty();
  std::printf(
      "batch of %ld stills in the window: %ld converted in %.1f s (%.1f files/s), CPU %.2f ms a file, "
      "%.2f ms of it the converter's own; "
      "Convert's press %.0f ms; %zu probes, %ld later than %.0f ms, the latest %.0f ms, due %.1f s into the "
      "batch (%s; goal: each within %.0f ms): %s\n",
      n, fig.finished, fig.seconds, fig.seconds > 0 ? fig.finished / fig.seconds : 0, fig.cpu_ms_per_file(),
      fig.own_cpu_ms_per_file(),
      fig.convert_press_ms, fig.late_ms.size(), late, kAnswerGoalMs, worst, fig.worst_due_s(),
      cores_and_load().c_str(), kAnswerGoalMs,
      !fig.why.empty() ? ("FAILED, " + fig.why).c_str() : answered ? "ok" : "FAILED, above the goal");
  std::fflush(stdout);
  if (!fig.why.empty()) {
    state.SkipWithError(fig.why.c_str());
    return;
  }
  g_cpu_per_file[n] = fig.cpu_ms_per_file();
  g_own_per_file[n] = fig.own_cpu_ms_per_file();
}
BENCHMARK(BM_LongBatchAnswers)
    ->Arg(2000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

void BM_RecordOfALongBatch(benchmark::State& state) {
  namespace qc = qorconvert;
  const long n = state.range(0);
  qor::test::TempDir dir;
  const fs::path src = dir.path() / "src", out = dir.path() / "out";
  std::vector<qc::FileRef> list;
  for (long i = 0; i < n; ++i) {
    auto f = std::make_shared<qc::FileInfo>();
    f->rel_path = "f" + std::to_string(i / 500) + "/still_" + std::to_string(i) + ".png";
    f->path = (src / f->rel_path).string();
    f->status = std::string(qc::STATUS_PENDING);
    fs::create_directories(fs::path(f->path).parent_path());
    fs::create_directories((out / f->rel_path).parent_path());
    list.push_back(std::move(f));
  }
  const auto output_of = [&](const qc::FileInfo& f) { return (out / f.rel_path).replace_extension(".mov"); };
  double cpu = 0, seconds = 0;
  long held = 0;
  for (auto _ : state) {
    auto record = std::make_shared<qc::BatchRecord>(src, out);
    for (const qc::FileRef& f : list)
      record->add(f.get(), {qc::_manifest_key(f->rel_path), qc::ManifestJson::object(), qc::output_key(output_of(*f)), "hap"});
    qc::BatchContext ctx;
    qc::BatchRecord::attach(record, ctx);
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds(RUSAGE_THREAD);
    for (const qc::FileRef& f : list) {
      const fs::path to = output_of(*f), tmp = to.parent_path() / ("." + to.filename().string() + ".part");
      { std::ofstream(tmp) << "a one-frame still"; }
      ctx.place_output(f, to, "", [&](bool) { fs::rename(tmp, to); });
      const qc::FileStatusMsg done{f, std::string(qc::STATUS_DONE), "", to.string()};
      ctx.run.post(done);
      held += record->holds(done);
      f->status = std::string(qc::STATUS_DONE);
      f->_recorded_out = qc::manifest_out_str(to, out);
      f->_recorded_codec = "hap";
    }
    const bool saved = qc::save_manifest(src, list, {});
    cpu = cpu_seconds(RUSAGE_THREAD) - cpu0;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!saved || held != n) {
      g_failed = true;
      const std::string why = !saved ? "the end's save failed" : std::to_string(n - held) + " entries not written";
      std::printf("the record of a batch of %ld stills: FAILED, %s\n", n, why.c_str());
      state.SkipWithError(why.c_str());
      return;
    }
  }
  const std::string counts = qc::test::python(R"(
import json, os, sys
files = json.load(open(os.path.join(sys.argv[1], ".qorconvert.json"), encoding="utf-8"))["files"]
print(sum(1 for e in files.values() if os.path.isfile(os.path.join(sys.argv[2], e.get("output", "-")))), end="")
)",
                                              {src.string(), out.string()});
  std::error_code ec;
  const double record_kb = static_cast<double>(fs::file_size(qc::manifest_path(src), ec)) / 1024;
  const double per_file = 1000 * cpu / static_cast<double>(n);
  state.counters["cpu_ms_per_file"] = per_file;
  state.counters["record_kb"] = record_kb;
  std::printf(
      "the record of a batch of %ld stills: %.2f ms of CPU a file (%.2f ms of time), each output's entry "
      "written with it and the list saved once at the end; the record ends at %.0f KiB, the bytes a file "
      "writes growing with it (%s)\n",
      n, per_file, 1000 * seconds / static_cast<double>(n), record_kb, cores_and_load().c_str());
  std::fflush(stdout);
  if (counts != std::to_string(n)) {
    g_failed = true;
    state.SkipWithError(("the record names " + counts + " outputs that are there, of " + std::to_string(n)).c_str());
    return;
  }
  g_record_per_file[n] = per_file;
}
BENCHMARK(BM_RecordOfALongBatch)
    ->Arg(2000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  qor::bench::ErrorNotingReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const int errored = qor::bench::errored_status(reporter);
  const auto ratio = [](std::map<long, double>& m) { return m[20000] / m[2000]; };
  bool linear = false;
  if (g_cpu_per_file.count(2000) && g_cpu_per_file.count(20000)) {
    linear = ratio(g_cpu_per_file) <= kPerFileGoal;
    std::printf("the batch's CPU time a file, 20,000 stills over 2,000: %.2fx (%.2f and %.2f ms; goal <= %.2fx): %s\n",
                ratio(g_cpu_per_file), g_cpu_per_file[20000], g_cpu_per_file[2000], kPerFileGoal,
                linear ? "ok" : "FAILED, above the goal");
    std::printf("the converter's own CPU time a file, 20,000 stills over 2,000: %.2fx (%.2f and %.2f ms; no goal)\n",
                ratio(g_own_per_file), g_own_per_file[20000], g_own_per_file[2000]);
  } else {
    std::printf("the batch's CPU time a file, 20,000 stills over 2,000: FAILED, not measured (both batches must count)\n");
  }
  if (g_record_per_file.count(2000) && g_record_per_file.count(20000))
    std::printf("the record's CPU time a file, 20,000 stills over 2,000: %.2fx (%.2f and %.2f ms; no goal)\n",
                ratio(g_record_per_file), g_record_per_file[20000], g_record_per_file[2000]);
  std::fflush(stdout);
  return g_failed || !linear || errored ? 1 : 0;
}
