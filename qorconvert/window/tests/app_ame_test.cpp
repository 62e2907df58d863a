// The application object's Media Encoder side on a display of the test's own: the settings snapshot
// the workers get, and "Clean folders now" with its boxes answered as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qorconvert/engine/ame_pipeline.h"
#include "qorconvert/window/app.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/tests/message_boxes.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppAmeTest : public ::testing::Test {
 protected:
  AppAmeTest() : appdata_("APPDATA", dir_.path().string()), home_("HOME", (dir_.path() / "home").string()) {
    fs::create_directories(dir_.path() / "home");
    create_config_dir();
    EXPECT_TRUE(qor::test::PrivateDisplay::get(96).ok());
    interp_ = std::make_unique<tk::Interp>();
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
  }
  ~AppAmeTest() override {
    app_.reset();
    interp_.reset();
  }
  RaraViduzevApp& app() { return *app_; }
  tk::Interp& tk() { return *interp_; }
  fs::path dir(const std::string& rel) { return dir_.path() / rel; }

  // Runs `open` and answers every message box it shows, in turn, with the given buttons; gives the
  // boxes' texts.
  std::vector<std::string> answering(const std::vector<std::string>& answers,
                                     const std::function<void()>& open) {
    std::vector<std::string> texts;
    for (const test::SeenBox& b : test::answer_message_boxes(tk(), answers, open))
      texts.push_back(b.text);
    return texts;
  }

  qor::test::TempDir dir_;
  test::ScopedEnv appdata_;
  test::ScopedEnv home_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
};

TEST_F(AppAmeTest, SnapshotCarriesEverySettingTheWorkersRead) {
  app().ame_watch_in_var.set(" /a/in ");
  app().ame_dxv_out_var.set("/d/out");
  app().alpha_route_var.set("off");
  app().ame_timeout_var.set("45.9");
  app().notchlc_no_prores_var.set_bool(true);
  app().ame_custom = {CustomAmeCodec{"x1", "wall", "/c/in", "", true, "", ""}};
  const AmeSettings s = app()._ame_settings();
  EXPECT_EQ(s.watch_in, " /a/in ");
  EXPECT_EQ(s.dxv_out, "/d/out");
  EXPECT_EQ(s.alpha_route, "off");
  EXPECT_EQ(ame_stall_budget(s.timeout), 45);
  EXPECT_TRUE(s.notchlc_no_prores);
  EXPECT_FALSE(s.dxv_no_prores);
  ASSERT_EQ(s.custom.size(), 1u);
  EXPECT_EQ(app()._ame_custom_by_id("x1")->name, "wall");
  EXPECT_FALSE(app()._ame_custom_by_id("x2"));
  // Later changes on the UI thread do not reach a snapshot already taken.
  app().ame_watch_in_var.set("/elsewhere");
  EXPECT_EQ(s.watch_in, " /a/in ");
}

TEST_F(AppAmeTest, CleanFoldersNowAsksThenEmptiesTheWatchFolders) {
  const fs::path w = dir("AME/NLC");
  for (const char* f : {"a.mov", "Source/2026/b.mov", "Output/keep.mov"}) {
    fs::create_directories((w / f).parent_path());
    test::write_file(w / f, "x");
  }
  app().ame_watch_in_var.set("  " + w.string() + "  ");

  // While a batch runs: refused, and the settings file is not written.
  app().converting = true;
  EXPECT_EQ(answering({}, [&] { app()._clean_ame_folders_now(); }),
            std::vector<std::string>{"Not while a conversion is running."});
  EXPECT_FALSE(fs::exists(CONFIG_FILE()));
  app().converting = false;

  // "No" deletes nothing, but the settings were saved first.
  const auto asked = answering({"no"}, [&] { app()._clean_ame_folders_now(); });
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "Delete ALL files in these folders (including subfolders like Bron/Source)?\n\n" +
                          w.string() + "\n\nOutput folders are left untouched.");
  EXPECT_TRUE(fs::exists(CONFIG_FILE()));
  EXPECT_TRUE(fs::exists(w / "a.mov"));

  // "Yes" empties it, spares its output folder, and says how much went.
  const auto done = answering({"yes", "ok"}, [&] { app()._clean_ame_folders_now(); });
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1], "Removed 2 file(s) from 1 folder(s). Output folders were left untouched.");
  EXPECT_TRUE(fs::exists(w / "Output" / "keep.mov"));
  EXPECT_FALSE(fs::exists(w / "Source"));
  EXPECT_TRUE(fs::is_directory(w));

  // With the watch-in folder set to the home folder there is nothing it may clean.
  app().ame_watch_in_var.set(dir("home").string());
  test::write_file(dir("home") / "notes.txt", "mine");
  EXPECT_EQ(answering({}, [&] { app()._clean_ame_folders_now(); }),
            std::vector<std::string>{"No folders to clean."});
  EXPECT_TRUE(fs::exists(dir("home") / "notes.txt"));
}

}  // namespace
}  // namespace qorconvert
