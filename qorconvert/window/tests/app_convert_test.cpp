// Starting, cancelling and copying on a real application object, on a display of the test's own:
// the checks and boxes of the start, a batch of real encodes to its end, cancel, copy-only mode.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qorconvert/window/app.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/encoder_runner.h"
#include "qorconvert/engine/output_files.h"
#include "qorconvert/media/manifest.h"
#include "qorconvert/tests/engine_support.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/widgets.h"
#include "raster/image.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppConvertTest : public ::testing::Test {
 protected:
  AppConvertTest() : appdata_("APPDATA", dir_.path().string()) {
    create_config_dir();
    EXPECT_TRUE(qor::test::PrivateDisplay::get(96).ok());
    interp_ = std::make_unique<tk::Interp>();
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
    app_->progress_var = std::make_unique<tk::Var>(*interp_, "0");
    app_->cancel_btn =
        std::make_shared<RoundButton>(*interp_, ".cancel", RoundButtonOptions{.text = "Cancel"});
    app_->convert_btn =
        std::make_shared<RoundButton>(*interp_, ".convert", RoundButtonOptions{.text = "Convert"});
    app_->convert_sel_btn =
        std::make_shared<RoundButton>(*interp_, ".sel", RoundButtonOptions{.text = "Selected"});
    // The start-up look-up of the tools reports on the UI thread once the window is drawn, and would
    // replace the encoder a case sets.
    EXPECT_TRUE(interp_->run_until([&] { return app_->tools_checked(); }, 60s));
    app_->ffmpeg_path = "ffmpeg";
    app_->ffprobe_path = "ffprobe";
    fs::create_directories(src());
    app_->output_var.set((dir_.path() / "out").string());
    app_->codec_var.set("hap");
  }
  ~AppConvertTest() override {
    app_.reset();
    interp_.reset();
  }
  RaraViduzevApp& app() { return *app_; }
  tk::Interp& tk() { return *interp_; }
  fs::path src() const { return dir_.path() / "src"; }
  std::string line() { return tk().call({*app().status_label, "cget", "-text"}); }

  FileRef record(const fs::path& path, int frames = 5) {
    testing::make_clip(path, frames, false, {"-c:v", "ffv1"});
    auto f = std::make_shared<FileInfo>();
    f->path = path.string();
    f->rel_path = path.filename().string();
    f->status = std::string(STATUS_PENDING);
    f->duration = frames / 25.0;
    f->list_gen = app()._list_gen();
    return f;
  }
  // Answers the next message box with "yes" or "ok"; returns its text.
  std::string answer_box(const std::function<void()>& open) {
    std::string seen;
    const std::string box = ".__tk__messagebox";
    std::function<void()> poll = [&] {
      if (tk().window_exists(box)) {
        seen = tk().call({box + ".msg", "cget", "-text"});
        for (const char* b : {".ok", ".yes"})
          if (tk().window_exists(box + b)) tk().call({box + b, "invoke"});
        return;
      }
      tk().after(20, poll);
    };
    tk().after(20, poll);
    open();
    return seen;
  }
  // Answers each message box that opens while `open` runs with the next of `buttons` ("yes", "no",
  // "ok"); returns their texts in order.
  std::vector<std::string> answer_boxes(const std::function<void()>& open, std::vector<std::string> buttons) {
    std::vector<std::string> seen;
    const std::string box = ".__tk__messagebox";
    std::string last_msg;
    std::function<void()> poll = [&] {
      if (seen.size() < buttons.size() && tk().window_exists(box) &&
          tk().window_exists(box + "." + buttons[seen.size()])) {
        seen.push_back(tk().call({box + ".msg", "cget", "-text"}));
        tk().call({box + "." + buttons[seen.size() - 1], "invoke"});
      }
      if (seen.size() < buttons.size()) tk().after(20, poll);
    };
    tk().after(20, poll);
    open();
    return seen;
  }
  void wait_idle() {
    ASSERT_TRUE(tk().run_until([&] { return !app().converting; }, 60s));
  }
  void scan_stills(int n);
  std::string record_summary();
  void user_changes_during_a_batch_then(const std::function<void()>& end);

  qor::test::TempDir dir_;
  test::ScopedEnv appdata_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
};

TEST_F(AppConvertTest, RefusalsComeInTheirOrder) {
  app().ffmpeg_path.reset();
  EXPECT_EQ(answer_box([&] { app()._start_convert(); }),
            "FFmpeg not found.\nPlace ffmpeg.exe next to this script or add to PATH.");
  app().ffmpeg_path = "ffmpeg";
  EXPECT_EQ(answer_box([&] { app()._start_convert(); }), "Scan a source folder first.");
  auto done = record(src() / "a.mkv");
  done->status = std::string(STATUS_DONE);
  app().files = {done};
  EXPECT_EQ(answer_box([&] { app()._start_convert(); }),
            "All files are already converted.\nDelete output files to re-convert.");
  EXPECT_FALSE(app().converting);
  // A second start while one runs does nothing.
  app().converting = true;
  app()._start_convert();
  app().converting = false;
}

TEST_F(AppConvertTest, BatchConvertsEveryPendingFileAndEnds) {
  app().files = {record(src() / "a.mkv"), record(src() / "b.mkv"), record(src() / "c.mkv")};
  app().jobs_var.set("2");
  app()._start_convert();
  EXPECT_TRUE(app().converting);
  wait_idle();
  for (const char* n : {"a", "b", "c"}) {
    const fs::path out = dir_.path() / "out" / (std::string(n) + ".mov");
    EXPECT_EQ(testing::stream_info(out, "v").at("codec_tag_string"), "Hap1") << out;
    EXPECT_FALSE(fs::exists(partial_path(out)));
  }
  for (const FileRef& f : app().files)
    EXPECT_EQ(f->status, STATUS_DONE) << f->rel_path;
}

// The codec an output's entry names is the one its file was converted with: its own where it has
// one, else the global one. A Scan then finds each file's output its own while that codec is chosen.
// The record is read by Python's json, the outputs' fourccs by ffprobe.
TEST_F(AppConvertTest, EachEntryNamesTheCodecItsOutputWasWrittenWith) {
  app().source_var.set(src().string());
  app().source_root = src().string();
  app().quick_mode = false;
  auto a = record(src() / "a.mkv"), b = record(src() / "b.mkv");
  b->overrides.codec = "hap_q";
  app().files = {a, b};
  app()._start_convert();
  wait_idle();
  const fs::path out = dir_.path() / "out";
  EXPECT_EQ(testing::stream_info(out / "a.mov", "v").at("codec_tag_string"), "Hap1");
  EXPECT_EQ(testing::stream_info(out / "b.mov", "v").at("codec_tag_string"), "HapY");
  EXPECT_EQ(test::python("import json, sys\nf = json.load(open(sys.argv[1]))['files']\n"
                         "print(f['a.mkv']['codec'], f['b.mkv']['codec'], end='')",
                         {(src() / ".qorconvert.json").string()}),
            "hap hap_q");
  // HAP Q chosen for the whole list: the file of its own HAP Q keeps its output, the other's is HAP's.
  app().codec_var.set("hap_q");
  app()._refresh_file_status();
  EXPECT_EQ(a->status, STATUS_PENDING);
  EXPECT_EQ(b->status, STATUS_SKIPPED);
}

// Told no, Convert leaves another codec's outputs as they are and converts nothing; asked again, it
// asks again, as it does after a Scan, and told yes it writes the chosen codec over them. The
// outputs' fourccs are read by ffprobe.
TEST_F(AppConvertTest, ANoToReconvertingAsksAgainAtTheNextConvert) {
  app().source_var.set(src().string());
  app().source_root = src().string();
  app().quick_mode = false;
  auto a = record(src() / "a.mkv"), b = record(src() / "b.mkv");
  app().files = {a, b};
  app().codec_var.set("hap_q");
  app()._start_convert();
  wait_idle();
  const fs::path out = dir_.path() / "out";
  app().codec_var.set("hap");
  app()._refresh_file_status();
  ASSERT_EQ(a->status, STATUS_PENDING);
  ASSERT_EQ(b->status, STATUS_PENDING);
  const std::string asked = "2 of the 2 file(s) already have output.\n\nConvert those again as well?";
  const std::string none = "All files are already converted.\nDelete output files to re-convert.";
  // A file of its own output to make converts alone.
  auto c = record(src() / "c.mkv");
  app().files.push_back(c);
  EXPECT_EQ(answer_boxes([&] { app()._start_convert(); }, {"no"}),
            (std::vector<std::string>{"2 of the 3 file(s) already have output.\n\nConvert those again as well?"}));
  wait_idle();
  EXPECT_EQ(c->status, STATUS_DONE);
  EXPECT_EQ(testing::stream_info(out / "c.mov", "v").at("codec_tag_string"), "Hap1");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(answer_boxes([&] { app()._start_convert(); }, {"no", "ok"}), (std::vector<std::string>{asked, none}));
    EXPECT_FALSE(app().converting);
    EXPECT_EQ(a->status, STATUS_PENDING);
    EXPECT_EQ(b->status, STATUS_PENDING);
    EXPECT_FALSE(a->_force);
    for (const char* n : {"a.mov", "b.mov"})
      EXPECT_EQ(testing::stream_info(out / n, "v").at("codec_tag_string"), "HapY") << n;
  }
  EXPECT_EQ(answer_boxes([&] { app()._start_convert(); }, {"yes"}), (std::vector<std::string>{asked}));
  wait_idle();
  for (const char* n : {"a.mov", "b.mov"})
    EXPECT_EQ(testing::stream_info(out / n, "v").at("codec_tag_string"), "Hap1") << n;
}

TEST_F(AppConvertTest, SameNameClashIsAskedAndSettled) {
  fs::create_directories(src() / "x");
  fs::create_directories(src() / "y");
  auto a = record(src() / "x/clip.mkv");
  a->rel_path = "x/clip.mkv";
  auto b = record(src() / "y/clip.mkv");
  b->rel_path = "y/clip.mkv";
  // Both are sent to one folder of their own, so they want one output.
  a->overrides.out_dir = b->overrides.out_dir = (dir_.path() / "shared").string();
  app().files = {a, b};
  const std::string q = answer_box([&] { app()._start_convert(); });
  EXPECT_NE(q.find("x/clip.mkv  +  y/clip.mkv"), std::string::npos) << q;
  wait_idle();
  EXPECT_TRUE(fs::exists(dir_.path() / "shared/clip.mov"));
  EXPECT_TRUE(fs::exists(dir_.path() / "shared/clip_mkv.mov"));
  EXPECT_EQ(b->overrides.out_dedup, "_mkv");
}

// A batch says at once that it runs: the line never gives the summary of the batch before while
// the next one starts, as it would until the batch's first message came through the queue. A start
// that renamed files keeps that notice until then.
TEST_F(AppConvertTest, AStartingBatchNeverShowsTheSummaryOfTheOneBefore) {
  auto a = record(src() / "a.mkv"), b = record(src() / "b.mkv");
  app().files = {a, b};
  app()._start_convert();
  EXPECT_EQ(line(), "Converting 0 / 2");
  wait_idle();
  ASSERT_TRUE(line().starts_with("Done")) << line();
  app()._copy_only_selected(std::vector<FileRef>{a});
  EXPECT_EQ(line(), "Converting 0 / 1");
  wait_idle();
  ASSERT_TRUE(line().starts_with("Done")) << line();
  fs::create_directories(src() / "x");
  fs::create_directories(src() / "y");
  auto x = record(src() / "x/clip.mkv"), y = record(src() / "y/clip.mkv");
  x->rel_path = "x/clip.mkv";
  y->rel_path = "y/clip.mkv";
  x->overrides.out_dir = y->overrides.out_dir = (dir_.path() / "shared").string();
  app().files = {x, y};
  answer_box([&] { app()._start_convert(); });
  EXPECT_EQ(line(), "Renamed 1 file(s): clip_mkv.mov");
  wait_idle();
  EXPECT_TRUE(line().starts_with("Done")) << line();
}

TEST_F(AppConvertTest, CancelStopsTheRunningEncoder) {
  auto f = record(src() / "long.mkv", 1500);
  app().files = {f, record(src() / "next.mkv")};
  app().jobs_var.set("1");
  app().ame_jobs_var.set("1");
  const fs::path out = dir_.path() / "out/long.mov";
  app()._start_convert();
  ASSERT_TRUE(tk().run_until([&] { return fs::exists(partial_path(out)); }, 60s));
  app()._cancel();
  EXPECT_EQ(line(), "Cancelling\u2026 (finishing current files)");
  wait_idle();
  EXPECT_EQ(f->status, STATUS_PENDING);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(partial_path(out)));
  EXPECT_FALSE(fs::exists(dir_.path() / "out/next.mov"));
}

TEST_F(AppConvertTest, ClosingDuringABatchAsksThenStopsEveryEncoderAndCleansUp) {
  // A stand-in encoder that starts a helper of its own, begins its output under the temporary name
  // and never ends, as a long encode does.
  const fs::path enc = dir_.path() / "slow_ffmpeg";
  std::ofstream(enc)
      << "#!/bin/sh\nfor a; do last=$a; done\nsleep 600 &\necho $! > \"$last.helper\"\n"
         ": > \"$last\"\nwhile :; do echo out_time_us=$(date +%s%N | cut -c1-13); sleep 0.1; done\n";
  fs::permissions(enc, fs::perms::owner_all);
  app().ffmpeg_path = enc.string();
  app().files = {record(src() / "a.mkv"), record(src() / "b.mkv")};
  app().jobs_var.set("2");
  app()._start_convert();
  const fs::path a = partial_path(dir_.path() / "out/a.mov"), b = partial_path(dir_.path() / "out/b.mov");
  ASSERT_TRUE(tk().run_until(
      [&] { return fs::exists(a.string() + ".helper") && fs::exists(b.string() + ".helper"); }, 60s));
  const std::string question =
      answer_box([&] { tk().eval_constant("eval [wm protocol . WM_DELETE_WINDOW]"); });
  EXPECT_EQ(question, "A conversion is still running.\n\nStop it and close the window?");
  EXPECT_FALSE(app().converting);
  EXPECT_FALSE(tk().window_exists("."));
  for (const fs::path& p : {a, b}) {
    EXPECT_TRUE(testing::wait_gone(std::stoi(testing::read_all(p.string() + ".helper")))) << p;
    EXPECT_FALSE(fs::exists(p)) << p;
  }
  for (const FileRef& f : app().files)
    EXPECT_EQ(f->status, STATUS_PENDING) << f->rel_path;
  EXPECT_TRUE(fs::exists(CONFIG_FILE()));
}

TEST_F(AppConvertTest, CopyOnlyCopiesWithTheSourceExtension) {
  auto f = record(src() / "a.mkv");
  f->status = std::string(STATUS_DONE);
  app().files = {f};
  app()._copy_only_selected(std::vector<FileRef>{f});
  wait_idle();
  EXPECT_EQ(f->status, STATUS_DONE);
  EXPECT_TRUE(f->dxv_copied);
  EXPECT_TRUE(fs::exists(dir_.path() / "out/a.mkv"));
  EXPECT_EQ(f->output_path, (dir_.path() / "out/a.mkv").string());
}

// A batch never starts from a list still being read (it would take the files listed so far), and a
// new list never takes the place of one a batch is converting. The scan's probe waits at a gate.
TEST_F(AppConvertTest, ABatchAndTheReadingOfTheListWaitForEachOther) {
  const fs::path gate = dir_.path() / "gate", held = dir_.path() / "held-ffprobe";
  std::ofstream(held) << "#!/bin/sh\nwhile [ ! -e '" << gate.string() << "' ]; do sleep 0.02; done\nexec ffprobe \"$@\"\n";
  fs::permissions(held, fs::perms::owner_all);
  app().ffprobe_path = held.string();
  testing::make_clip(src() / "a.mkv", 5, false);
  testing::make_clip(src() / "b.mkv", 5, false);
  app().source_var.set(src().string());
  app()._scan_files();
  ASSERT_TRUE(app().list_being_read());
  struct Start {
    const char* what;
    std::function<void()> start;
    const char* text;
  };
  const std::vector<Start> starts = {
      {"Convert", [&] { app()._start_convert(); }, "Convert once every file is listed."},
      {"Selected", [&] { app()._start_convert(true); }, "Convert once every file is listed."},
      {"Copy only", [&] { app()._copy_only_selected(app().files); }, "Copy once every file is listed."},
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(answer_box(s.start), "The file list is still being read.\n" + std::string(s.text));
    EXPECT_FALSE(app().converting);
  }
  std::ofstream(gate).flush();
  ASSERT_TRUE(tk().run_until([&] { return !app().list_being_read(); }, 60s));
  ASSERT_EQ(app().files.size(), 2u);

  // While a batch runs: a scan, and a drop that would leave the folder list, are turned down; a drop
  // onto the quick list adds to it.
  app().converting = true;
  const std::vector<FileRef> listed = app().files;
  EXPECT_EQ(answer_box([&] { app()._scan_files(); }), "Not while a conversion is running.");
  EXPECT_EQ(answer_box([&] { app().add_files({(src() / "a.mkv").string()}); }),
            "Not while a conversion is running.");
  EXPECT_EQ(app().files, listed);
  EXPECT_FALSE(app().quick_mode);
  EXPECT_FALSE(app().list_being_read());
  app().converting = false;
  app().add_files({(src() / "a.mkv").string()});
  ASSERT_TRUE(app().quick_mode);
  app().converting = true;
  app().add_files({(src() / "b.mkv").string()});
  EXPECT_TRUE(app().list_being_read());
  ASSERT_TRUE(tk().run_until([&] { return !app().list_being_read(); }, 60s));
  EXPECT_EQ(app().files.size(), 2u);
  app().converting = false;
}

// A folder of `n` one-frame stills (8 x 8 PNGs, each of its own colour, 100 to a folder), listed by the
// window's own scan.
void AppConvertTest::scan_stills(int n) {
  for (int i = 0; i < n; ++i) {
    const fs::path folder = src() / ("f" + std::to_string(i / 100));
    fs::create_directories(folder);
    ASSERT_TRUE(raster::save_png(folder / ("still_" + std::to_string(i) + ".png"),
                                 raster::Image(8, 8, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 9, 255)));
  }
  app().source_var.set(src().string());
  app()._scan_files();
  ASSERT_TRUE(tk().run_until([&] { return !app().list_being_read(); }, 120s));
  ASSERT_EQ(app().files.size(), static_cast<std::size_t>(n));
}

// "<entries that name an output on disk> <entries that name one that is not> <entries of no output>"
// of the record, read by Python's json.
std::string AppConvertTest::record_summary() {
  return test::python(R"(
import json, os, sys
files = json.load(open(os.path.join(sys.argv[1], ".qorconvert.json"), encoding="utf-8"))["files"]
outs = [os.path.isfile(os.path.join(sys.argv[2], e["output"])) for e in files.values() if "output" in e]
print(sum(outs), len(outs) - sum(outs), len(files) - len(outs), end="")
)",
                      {src().string(), (dir_.path() / "out").string()});
}

// A long batch of stills the window's own scan found: as it ends, the record names every output (read
// by Python's json, with the codec it was written with), each entry written once with its output and
// the whole list saved once, at the end. The record is replaced once per output and once more (counted
// by inotify), where a save of the list for each finished file replaced it twice as often.
TEST_F(AppConvertTest, ALongBatchWritesEachEntryWithItsOutputAndTheListOnceAtItsEnd) {
  constexpr int kStills = 300;
  scan_stills(kStills);
  app().jobs_var.set("4");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The temporaries' creations are watched too, so that the replacements never follow each other in
  // the queue: the kernel folds consecutive events that are alike into one.
  ASSERT_GE(::inotify_add_watch(watch, src().c_str(), IN_MOVED_TO | IN_CREATE), 0);
  app()._start_convert();
  ASSERT_TRUE(tk().run_until([&] { return !app().converting; }, 300s));
  int replaced = 0;
  alignas(inotify_event) char buf[64 * 1024];
  for (ssize_t got; (got = ::read(watch, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      replaced += (e->mask & IN_MOVED_TO) && e->len > 0 && std::string(e->name) == ".qorconvert.json";
      p += sizeof(inotify_event) + e->len;
    }
  ::close(watch);
  for (const FileRef& f : app().files)
    ASSERT_EQ(f->status, STATUS_DONE) << f->rel_path << ": " << f->file_status;
  EXPECT_EQ(record_summary(), std::to_string(kStills) + " 0 0");
  EXPECT_EQ(test::python("import json, sys\nf = json.load(open(sys.argv[1]))['files']\n"
                         "print(sorted({e['codec'] for e in f.values()}), f['f2/still_299.png']['output'], end='')",
                         {(src() / ".qorconvert.json").string()}),
            "['hap'] f2/still_299.mov");
  EXPECT_EQ(replaced, kStills + 1);
}

// While a batch runs the user gives a waiting file settings of its own, marks another Skip and takes a
// third off the list; the batch then ends, is cancelled, or the window is closed. Each way the record
// holds every finished file's output with its codec, the settings, the mark and the removal, names no
// output that is not on disk, and is what a save of the list as it stands writes: nothing the window
// knew waited on a save that did not come. Read by Python's json.
void AppConvertTest::user_changes_during_a_batch_then(const std::function<void()>& end) {
  constexpr int kStills = 40;
  scan_stills(kStills);
  app().jobs_var.set("2");
  app()._start_convert();
  const auto done = [&] {
    return std::count_if(app().files.begin(), app().files.end(),
                         [](const FileRef& f) { return f->status == STATUS_DONE; });
  };
  ASSERT_TRUE(tk().run_until([&] { return done() >= 3; }, 120s));
  ASSERT_TRUE(app().converting);
  std::vector<FileRef> waiting;
  for (const FileRef& f : app().files)
    if (f->status == STATUS_PENDING) waiting.push_back(f);
  ASSERT_GE(waiting.size(), 3u) << "the batch went too fast to act while it ran";
  const FileRef own = waiting[0], skipped = waiting[1], gone = waiting[2];
  own->overrides.hap_chunks = 4;
  app()._after_override_save({own});
  app()._mark_status({skipped}, STATUS_SKIPPED);
  app()._remove_selected(std::vector<FileRef>{gone});
  end();
  ASSERT_FALSE(app().converting);
  // Finished: Done, or Skipped by the statuses' refresh after the settings were saved (its output is
  // there), not by hand.
  std::vector<FileRef> finished;
  for (const FileRef& f : app().files)
    if (f->status == STATUS_DONE || (f->status == STATUS_SKIPPED && !f->_user_skipped)) finished.push_back(f);
  const long converted = static_cast<long>(finished.size());
  EXPECT_GE(converted, 3);
  const bool own_finished = std::find(finished.begin(), finished.end(), own) != finished.end();
  EXPECT_EQ(record_summary(), std::to_string(converted) + " 0 " + (own_finished ? "2" : "3"));
  const auto member = [&](const FileRef& f) {
    return test::python("import json, sys\nprint(json.dumps(json.load(open(sys.argv[1]))['files'].get(sys.argv[2])), end='')",
                        {(src() / ".qorconvert.json").string(), _manifest_key(f->rel_path)});
  };
  EXPECT_EQ(member(skipped), "{\"skipped\": true}");
  EXPECT_EQ(member(gone), "{\"removed\": true, \"rel\": \"" + gone->rel_path + "\"}");
  const std::string own_entry = member(own);
  EXPECT_TRUE(own_entry.starts_with("{\"overrides\": {\"hap_chunks\": 4}")) << own_entry;
  for (const FileRef& f : finished)
    EXPECT_NE(member(f).find("\"codec\": \"hap\""), std::string::npos) << f->rel_path;
  const std::string before = test::read_file(src() / ".qorconvert.json").value_or("");
  ASSERT_TRUE(save_manifest(src(), app().files, app()._removed));
  EXPECT_EQ(test::read_file(src() / ".qorconvert.json").value_or(""), before) << "a save of the list changes the record";
}

TEST_F(AppConvertTest, NothingTheWindowKnowsWaitsPastTheBatchsEnd) {
  user_changes_during_a_batch_then([&] { wait_idle(); });
}

TEST_F(AppConvertTest, NothingTheWindowKnowsWaitsPastACancel) {
  user_changes_during_a_batch_then([&] {
    app()._cancel();
    wait_idle();
  });
}

TEST_F(AppConvertTest, NothingTheWindowKnowsWaitsPastTheClose) {
  user_changes_during_a_batch_then([&] {
    EXPECT_EQ(answer_box([&] { tk().eval_constant("eval [wm protocol . WM_DELETE_WINDOW]"); }),
              "A conversion is still running.\n\nStop it and close the window?");
    EXPECT_FALSE(tk().window_exists("."));
  });
}

TEST_F(AppConvertTest, SettingsSnapshotAndLock) {
  app().audio_var.set("strip");
  app().jobs_var.set("5");
  app().hap_chunks_var.set("4");
  const ConvertSettings s = app()._convert_settings();
  EXPECT_EQ(s.audio, "strip");
  EXPECT_EQ(s.hap_chunks, "4");
  EXPECT_EQ(s.ffmpeg_path, "ffmpeg");
  FileInfo info;
  info._recorded_out = "kept.mov";
  EXPECT_FALSE(app()._is_locked_name(info));
  fs::create_directories(dir_.path() / "out");
  std::ofstream(dir_.path() / "out/kept.mov") << "x";
  EXPECT_TRUE(app()._is_locked_name(info));
}

}  // namespace
}  // namespace qorconvert
