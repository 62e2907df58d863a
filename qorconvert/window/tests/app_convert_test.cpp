// Starting, cancelling and copying on a real application object, on a display of the test's own:
// the checks and boxes of the start, a batch of real encodes to its end, cancel, copy-only mode.
#include <gtest/gtest.h>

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
#include "qorconvert/tests/engine_support.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/widgets.h"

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
