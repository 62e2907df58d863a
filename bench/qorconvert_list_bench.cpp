// The converter's list under typing, in the real main window. Run pinned under a display, e.g.
//   taskset -c 2,3 xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" build/bench/bench_qorconvert_list
// - BM_FilterKeystrokeBesideFloor/<files>/<folders>: one keystroke into the file list's filter until
//   the event loop is idle again, with 1,000, 10,000 and 50,000 files, flat (folders 0) or in folder
//   view (2,000 folders three levels deep), taken in turns with the floor: a plain Tcl script that
//   deletes the rows and inserts the same rows (the same count, checked) into a plain ttk::treeview in a
//   Tk interpreter of its own, drawn as the converter's list is drawn (the same size, row height, font
//   and columns), timed the same way. The goal: the median of the pairs' ratios within 1.5x.
// - BM_CodecPickerKeystroke: one keystroke into the codec picker's search with the installed ffmpeg's
//   whole encoder list, until the list is repainted (goal under 100 ms).
// Each goal prints a line with its figure, the goal and "ok" or "FAILED"; a missed goal, or a case
// that could not be measured, makes the program exit with status 1.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/converter_window.h"
#include "bench/errored_cases.h"
#include "bench/figures.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "tk/tk.h"

namespace {

using qor::bench::median;
using qor::bench::cores_and_load;

using qorconvert::FileInfo;
using qorconvert::FileRef;
using qorconvert::RaraViduzevApp;

using World = qor::bench::ConverterWindow;

// `n` files; with folders, spread over `folders` leaf folders three levels deep (a/b/c).
std::vector<FileRef> make_files(long n, long folders) {
  std::vector<FileRef> out;
  for (long i = 0; i < n; ++i) {
    auto f = std::make_shared<FileInfo>();
    std::string name = "clip_" + std::to_string(i) + (i % 3 ? ".mov" : ".mp4");
    if (folders > 0) {
      const long leaf = i % folders;
      name = "show" + std::to_string(leaf / 100) + "/day" + std::to_string(leaf / 10 % 10) + "/cam" +
             std::to_string(leaf % 10) + "/" + name;
    }
    f->rel_path = name;
    f->path = "/media/" + name;
    f->src_codec = i % 2 ? "h264" : "prores";
    f->status = "Pending";
    f->size = 1000 + i * 37;
    out.push_back(std::move(f));
  }
  return out;
}

// The floor's procedure: the rows as plain data (parent folder key or "", item text, seven values,
// tags), each folder row made the first time a file needs it.
constexpr const char* kFloorScript = R"TCL(
  proc qor_floor {tv rows} {
    $tv delete [$tv children {}]
    set nodes [dict create]
    foreach r $rows {
      lassign $r folder text values tags
      set parent {}
      if {$folder ne {}} {
        set key {}
        foreach part [split $folder /] {
          if {$key eq {}} {set key $part} else {append key / $part}
          if {![dict exists $nodes $key]} {
            dict set nodes $key [$tv insert $parent end -text "\U1F4C1  $part" -open 1 -tags folder \
                -values [list {} {} {} {} {} {} {}]]
          }
          set parent [dict get $nodes $key]
        }
      }
      $tv insert $parent end -text $text -values $values -tags $tags
    }
  }
  proc qor_count_rows {tv {parent {}}} {
    set n 0
    foreach c [$tv children $parent] {incr n [expr {1 + [qor_count_rows $tv $c]}]}
    return $n
  }
)TCL";

// The floor as one would try it by hand: a Tk interpreter of its own, none of the converter's code in
// it, with a plain ttk::treeview of the list's columns. It is made to draw what the converter's list
// draws (its size, row height, font, column widths and the colours of its row tags, read from the
// converter's list), so that the repaint both sides wait for is the same: a bigger or denser tree
// than the converter's drew more rows and cells on each keystroke and set the floor high.
struct Floor {
  Floor(World& w, const std::vector<FileRef>& files, bool folders) {
    tk::Interp& app = *w.interp;
    const std::string& tree = *w.app->tree;
    interp.eval_constant(kFloorScript);
    const std::vector<tk::Obj> columns = {"file", "alpha", "audio", "codec", "size", "status", "custom"};
    interp.call({"ttk::treeview", ".tv", "-columns", tk::Obj::list(columns), "-show",
                 app.call_obj({tree, "cget", "-show"})});
    // Fonts by what they are: a named font of the converter's means nothing here.
    auto font = [&](const std::string& f) { return app.call_obj({"font", "actual", f}); };
    interp.call({"ttk::style", "configure", "Treeview", "-rowheight",
                 app.call_obj({"ttk::style", "lookup", "Treeview", "-rowheight"}), "-font",
                 font(app.call({"ttk::style", "lookup", "Treeview", "-font"}))});
    for (const tk::Obj& c :
         std::vector<tk::Obj>{"#0", "file", "alpha", "audio", "codec", "size", "status", "custom"})
      for (const char* opt : {"-width", "-minwidth", "-stretch", "-anchor"})
        interp.call({".tv", "column", c, opt, app.call_obj({tree, "column", c, opt})});
    for (const char* tag : {"oddrow", "evenrow", "folder"})
      for (const char* opt : {"-foreground", "-background", "-font"}) {
        const std::string v = app.call({tree, "tag", "configure", tag, opt});
        if (!v.empty())
          interp.call(
              {".tv", "tag", "configure", tag, opt, opt == std::string("-font") ? font(v) : tk::Obj(v)});
      }
    interp.call({"wm", "title", ".", "List floor"});
    interp.call({"wm", "geometry", ".",
                 app.call({"winfo", "width", tree}) + "x" + app.call({"winfo", "height", tree})});
    interp.call({"pack", ".tv", "-fill", "both", "-expand", 1});
    std::vector<tk::Obj> rows;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const FileInfo& f = *files[i];
      const std::filesystem::path rel(f.rel_path);
      rows.push_back(tk::Obj::list(
          {folders ? rel.parent_path().string() : std::string(),
           folders ? "      " + rel.filename().string() : std::string(),
           tk::Obj::list({folders ? std::string() : f.rel_path, "", "", f.src_codec, "1 KB", "Pending", ""}),
           i % 2 ? "oddrow" : "evenrow"}));
    }
    data = tk::Obj::list(rows);
    interp.update();
  }
  void step() {
    interp.call({"qor_floor", ".tv", data});
    interp.update();
  }
  long rows() { return std::stol(interp.call({"qor_count_rows", ".tv"})); }
  // The size of the tree, which decides how many rows a repaint draws.
  std::string drawn() {
    return interp.call({"winfo", "width", ".tv"}) + "x" + interp.call({"winfo", "height", ".tv"});
  }
  tk::Interp interp;
  tk::Obj data;
};

long tree_rows(World& w) {
  if (w.interp->call({"info", "commands", "qor_count_rows"}).empty()) w.interp->eval_constant(kFloorScript);
  return std::stol(w.interp->call({"qor_count_rows", *w.app->tree}));
}

double seconds_of(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool g_failed = false;  // a goal missed or a case that could not be measured

void goal_line(const std::string& what, double figure, const char* unit, double goal) {
  const bool ok = figure <= goal;
  g_failed = g_failed || !ok;
  std::printf("%s: %.3f%s (%s; goal <= %g%s): %s\n", what.c_str(), figure, unit, cores_and_load().c_str(), goal,
              unit, ok ? "ok" : "FAILED, above the goal");
  std::fflush(stdout);
}

void fail_case(benchmark::State& state, const std::string& what, const std::string& why) {
  g_failed = true;
  std::printf("%s: FAILED, %s\n", what.c_str(), why.c_str());
  std::fflush(stdout);
  state.SkipWithError(why.c_str());
}

constexpr double kListGoal = 1.5;
constexpr double kPickerGoalMs = 100;

// Pairs in turns, the side that goes first alternating, so that a change of the machine's load falls
// on both alike; the figure of the goal is the median of the pairs' ratios. Both sides are timed
// alike: from the change until the event loop is idle, their rows drawn.
void BM_FilterKeystrokeBesideFloor(benchmark::State& state) {
  const std::unique_ptr<World> made =
      qor::bench::made_for_case<World>(state, [] { return std::make_unique<World>(); });
  if (!made) return;
  World& w = *made;
  const bool folders = state.range(1) > 0;
  w.app->files = make_files(state.range(0), state.range(1));
  w.app->folder_view_var.set_bool(folders);
  w.app->_apply_tree_view_mode();
  w.app->filter_var.set("");
  w.interp->update();
  Floor floor(w, w.app->files, folders);
  floor.step();
  // Both sides hold the same number of rows, folder rows included.
  const long ours = tree_rows(w), theirs = floor.rows();
  const std::string our_size = w.interp->call({"winfo", "width", *w.app->tree}) + "x" +
                               w.interp->call({"winfo", "height", *w.app->tree});
  if (floor.drawn() != our_size) {
    fail_case(state, "filter keystroke",
              "the converter's list is " + our_size + " and the floor's " + floor.drawn());
    return;
  }
  if (ours != theirs || ours < state.range(0)) {
    fail_case(
        state, "filter keystroke",
        "the converter lists " + std::to_string(ours) + " rows and the floor " + std::to_string(theirs));
    return;
  }
  // Alternating between two texts that every file passes keeps every row in the list.
  const char* texts[] = {"clip", "clip_"};
  int k = 0;
  std::vector<double> keys, floors, ratios;
  auto keystroke = [&] {
    w.app->filter_var.set(texts[k++ % 2]);
    w.interp->update();
  };
  for (auto _ : state) {
    double key = 0, flo = 0;
    if (keys.size() % 2 == 0) {
      key = seconds_of(keystroke);
      flo = seconds_of([&] { floor.step(); });
    } else {
      flo = seconds_of([&] { floor.step(); });
      key = seconds_of(keystroke);
    }
    keys.push_back(key);
    floors.push_back(flo);
    ratios.push_back(key / flo);
    state.SetIterationTime(key);
  }
  if (tree_rows(w) != ours) {
    fail_case(state, "filter keystroke", "the converter's list lost rows under typing");
    return;
  }
  const double ratio = median(ratios);
  state.counters["rows"] = static_cast<double>(ours);
  state.counters["keystroke_ms"] = median(keys) * 1000;
  state.counters["floor_ms"] = median(floors) * 1000;
  state.counters["ratio"] = ratio;
  goal_line("filter keystroke, " + std::to_string(state.range(0)) + " files" +
                (folders ? " in " + std::to_string(state.range(1)) + " folders" : std::string(" flat")) +
                ", beside the plain treeview's delete and insert of the same " + std::to_string(ours) +
                " rows",
            ratio, "x", kListGoal);
}

void BM_CodecPickerKeystroke(benchmark::State& state) {
  const std::unique_ptr<World> made =
      qor::bench::made_for_case<World>(state, [] { return std::make_unique<World>(); });
  if (!made) return;
  World& w = *made;
  w.app->_open_codec_picker();
  w.interp->update();
  std::string win;
  for (const std::string& c : w.interp->call_list({"winfo", "children", "."}))
    if (c.find("codecpicker") != std::string::npos) win = c;
  if (win.empty()) {
    fail_case(state, "codec picker keystroke", "the codec picker did not open");
    return;
  }
  const std::string var = w.interp->call({win + ".search.entry", "cget", "-textvariable"});
  // The heaviest keystrokes: from one letter (most of the list) back to the whole list and on.
  const char* texts[] = {"", "e"};
  int k = 0;
  std::vector<double> times;
  for (auto _ : state) {
    const double s = seconds_of([&] {
      w.interp->call({"set", var, texts[k++ % 2]});
      w.interp->update();
    });
    times.push_back(s);
    state.SetIterationTime(s);
  }
  state.counters["encoders"] = static_cast<double>(w.app->_video_encoders().size());
  goal_line("codec picker keystroke, " + std::to_string(w.app->_video_encoders().size()) + " encoders",
            median(times) * 1000, " ms", kPickerGoalMs);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const long n : {1000L, 10000L, 50000L})
    for (const long folders : {0L, 2000L})
      b->Args({n, folders});
}

// Fixed pair counts: Google Benchmark's own choice made one pair of the largest cases.
BENCHMARK(BM_FilterKeystrokeBesideFloor)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK(BM_CodecPickerKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  qor::bench::ErrorNotingReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const int errored = qor::bench::errored_status(reporter);
  return g_failed || errored ? 1 : 0;
}
