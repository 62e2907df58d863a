// The converter's list under typing, in the real main window. Run under a display, e.g.
//   xvfb-run -a build/bench/bench_qorconvert_list
// - BM_FilterKeystroke/<files>/<folders>: one keystroke into the file list's filter until the event
//   loop is idle again, with 1,000, 10,000 and 50,000 files, flat (folders 0) or in folder view
//   (2,000 folders three levels deep). The goal is within 1.5x of BM_TclFloor with the same sizes: a
//   plain Tcl script that deletes the rows and inserts the same rows into a ttk::treeview.
// - BM_CodecPickerKeystroke: one keystroke into the codec picker's search with the installed ffmpeg's
//   whole encoder list, until the list is repainted (goal under 100 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qorconvert/window/app.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/tests/test_support.h"
#include "tk/tk.h"

namespace {

using qorconvert::FileInfo;
using qorconvert::FileRef;
using qorconvert::RaraViduzevApp;

struct World {
  World() : appdata("APPDATA", dir.path().string()) {
    qorconvert::create_config_dir();
    interp = std::make_unique<tk::Interp>();
    app = std::make_unique<RaraViduzevApp>(*interp);
    interp->call({"wm", "geometry", ".", "1100x740"});
    interp->update();
  }
  ~World() {
    app.reset();
    interp.reset();
  }
  qor::test::TempDir dir;
  qorconvert::test::ScopedEnv appdata;
  std::unique_ptr<tk::Interp> interp;
  std::unique_ptr<RaraViduzevApp> app;
};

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

void BM_FilterKeystroke(benchmark::State& state) {
  World w;
  w.app->files = make_files(state.range(0), state.range(1));
  w.app->folder_view_var.set_bool(state.range(1) > 0);
  w.app->_apply_tree_view_mode();
  w.app->filter_var.set("");
  w.interp->update();
  // Alternating between two texts that every file passes keeps every row in the list.
  const char* texts[] = {"clip", "clip_"};
  int k = 0;
  for (auto _ : state) {
    w.app->filter_var.set(texts[k++ % 2]);
    w.interp->update();
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}

void BM_TclFloor(benchmark::State& state) {
  World w;
  const std::vector<FileRef> files = make_files(state.range(0), state.range(1));
  const bool folders = state.range(1) > 0;
  // The rows as plain data: parent folder key (or ""), item text, seven values, tags.
  std::vector<tk::Obj> rows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileInfo& f = *files[i];
    const std::string folder = folders ? std::filesystem::path(f.rel_path).parent_path().string() : "";
    rows.push_back(tk::Obj::list(
        {folder, folders ? "      " + std::filesystem::path(f.rel_path).filename().string() : std::string(),
         tk::Obj::list({folders ? std::string() : f.rel_path, "", "", f.src_codec, "1 KB", "Pending", ""}),
         i % 2 ? "oddrow" : "evenrow"}));
  }
  w.interp->eval_constant(R"TCL(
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
  )TCL");
  const tk::Obj data = tk::Obj::list(rows);
  if (folders) w.app->folder_view_var.set_bool(true);
  w.app->_apply_tree_view_mode();
  for (auto _ : state) {
    w.interp->call({"qor_floor", *w.app->tree, data});
    w.interp->update();
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}

void BM_CodecPickerKeystroke(benchmark::State& state) {
  World w;
  w.app->_open_codec_picker();
  w.interp->update();
  std::string win;
  for (const std::string& c : w.interp->call_list({"winfo", "children", "."}))
    if (c.find("codecpicker") != std::string::npos) win = c;
  const std::string var = w.interp->call({win + ".search.entry", "cget", "-textvariable"});
  // The heaviest keystrokes: from one letter (most of the list) back to the whole list and on.
  const char* texts[] = {"", "e"};
  int k = 0;
  for (auto _ : state) {
    w.interp->call({"set", var, texts[k++ % 2]});
    w.interp->update();
  }
  state.counters["encoders"] = static_cast<double>(w.app->_video_encoders().size());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const long n : {1000L, 10000L, 50000L})
    for (const long folders : {0L, 2000L})
      b->Args({n, folders});
}

BENCHMARK(BM_FilterKeystroke)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TclFloor)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecPickerKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
