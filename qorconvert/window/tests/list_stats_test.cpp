// The statistics line under the file list, driven through the real window: after a batch, a filter
// change, a removal, a Skip mark and in quick-convert mode it says what the list holds; the status
// label points while a name conflict exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qorconvert/window/app.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/tests/engine_support.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/widgets.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ListStatsTest : public ::testing::Test {
 protected:
  ListStatsTest() : appdata_("APPDATA", dir_.path().string()) {
    create_config_dir();
    EXPECT_TRUE(qor::test::PrivateDisplay::get(96).ok());
    interp_ = std::make_unique<tk::Interp>();
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
    app_->ffmpeg_path = "ffmpeg";
    app_->ffprobe_path = "ffprobe";
    fs::create_directories(dir_.path() / "src");
    app_->output_var.set((dir_.path() / "out").string());
    app_->codec_var.set("hap");
  }
  ~ListStatsTest() override {
    app_.reset();
    interp_.reset();
  }
  RaraViduzevApp& app() { return *app_; }
  tk::Interp& tk() { return *interp_; }
  std::string stats() { return tk().call({*app().stats_label, "cget", "-text"}); }

  FileRef record(const std::string& name) {
    const fs::path path = dir_.path() / "src" / name;
    testing::make_clip(path, 5, false, {"-c:v", "ffv1"});
    auto f = std::make_shared<FileInfo>();
    f->path = path.string();
    f->rel_path = name;
    f->status = std::string(STATUS_PENDING);
    f->duration = 0.2;
    f->list_gen = app()._list_gen();
    return f;
  }
  void show(std::vector<FileRef> files) {
    app().files = std::move(files);
    app()._rebuild_tree();
    app()._update_stats();
  }

  qor::test::TempDir dir_;
  test::ScopedEnv appdata_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
};

TEST_F(ListStatsTest, LineFollowsBatchFilterRemovalAndMarks) {
  ASSERT_TRUE(app().stats_label);
  show({});
  EXPECT_EQ(stats(), "0\u00a0files  \u00b7  0\u00a0pending  \u00b7  0\u00a0skipped");
  show({record("a.mkv"), record("b.mkv"), record("c.mkv"), record("d.mkv")});
  EXPECT_EQ(stats(), "4\u00a0files  \u00b7  4\u00a0pending  \u00b7  0\u00a0skipped");
  app()._start_convert();
  ASSERT_TRUE(tk().run_until([&] { return !app().converting; }, 60s));
  // The pump handles the batch's last messages: the line follows without any other call.
  ASSERT_TRUE(tk().run_until([&] { return stats() == "4\u00a0files  \u00b7  0\u00a0pending  \u00b7  0\u00a0skipped"; }, 10s))
      << stats();
  // A filter that matches two of the four files.
  app().filter_var.set("a.mkv");
  EXPECT_EQ(stats(), "4\u00a0files  \u00b7  0\u00a0pending  \u00b7  0\u00a0skipped  \u00b7  showing 1");
  app().filter_var.set("");
  EXPECT_EQ(stats(), "4\u00a0files  \u00b7  0\u00a0pending  \u00b7  0\u00a0skipped");
  // A removal and Skip marks.
  app()._remove_selected(std::vector<FileRef>{app().files[0]});
  EXPECT_EQ(stats(), "3\u00a0files  \u00b7  0\u00a0pending  \u00b7  0\u00a0skipped");
  app()._mark_status({app().files[0], app().files[1]}, STATUS_SKIPPED);
  EXPECT_EQ(stats(), "3\u00a0files  \u00b7  0\u00a0pending  \u00b7  2\u00a0skipped");
  app()._mark_status({app().files[0]}, STATUS_PENDING);
  EXPECT_EQ(stats(), "3\u00a0files  \u00b7  1\u00a0pending  \u00b7  1\u00a0skipped");
}

TEST_F(ListStatsTest, QuickModeOutputNoteAndConflictPointer) {
  auto a = record("a.mkv"), b = record("b.mkv");
  a->quick_root = (dir_.path() / "drop1" / "Converted").string();
  b->quick_root = (dir_.path() / "drop1" / "Converted").string();
  app().quick_mode = true;
  app().output_var.set("  ");
  show({a, b});
  EXPECT_EQ(stats(), "2\u00a0files  \u00b7  2\u00a0pending  \u00b7  0\u00a0skipped  \u00b7  output \u2192 Converted");
  // A folder's name is shown as it is: only the counts are joined to their nouns.
  a->quick_root = b->quick_root = (dir_.path() / "Take 2 final_Convert").string();
  app()._update_stats();
  EXPECT_EQ(stats(),
            "2\u00a0files  \u00b7  2\u00a0pending  \u00b7  0\u00a0skipped  \u00b7  output \u2192 Take 2 final_Convert");
  a->quick_root = (dir_.path() / "drop1" / "Converted").string();
  b->quick_root = (dir_.path() / "drop2" / "x_Convert").string();
  app()._update_stats();
  EXPECT_EQ(stats(),
            "2\u00a0files  \u00b7  2\u00a0pending  \u00b7  0\u00a0skipped  \u00b7  output \u2192 \"Converted\" / "
            "\"<folder>_Convert\" next to each source");
  app().output_var.set((dir_.path() / "out").string());
  EXPECT_EQ(stats(), "2\u00a0files  \u00b7  2\u00a0pending  \u00b7  0\u00a0skipped");
  app().quick_mode = false;
  // An automatic clash tail makes the status label point.
  a->overrides.out_dedup = "_2";
  app()._update_stats();
  EXPECT_EQ(tk().call({*app().status_label, "cget", "-cursor"}), "hand2");
  a->overrides.out_dedup.reset();
  app()._update_stats();
  EXPECT_EQ(tk().call({*app().status_label, "cget", "-cursor"}), "");
}

}  // namespace
}  // namespace qorconvert
