// Taking files off the list while a batch runs, in the real main window on a display of the test's
// own: a scanned folder of real clips, a batch held at its first file by a gated encoder in front of
// the real ffmpeg, and real right-clicks, menu clicks and keys (xdotool). What was written is checked
// with ffprobe, the folder's listing and python3's json.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qorconvert/window/app.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/encoder_runner.h"
#include "qorconvert/engine/output_files.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/main_window_fixture.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BatchRemovalTest : public test::MainWindowTest {
 protected:
  ~BatchRemovalTest() override {
    // A batch left waiting at its gate ends before the window goes.
    testing::write_all(dir_.path() / "gate", "");
    if (app_) tk().run_until([&] { return !app().converting; }, 60s);
  }
  std::string status_line() { return tk().call({*app().status_label, "cget", "-text"}); }

  // Moves the pointer to the middle of a row's first cell, then does `extra` there.
  void at_row(const FileRef& f, const std::vector<std::string>& extra) {
    tk().update();
    const auto box = tk().call_list({tree(), "bbox", *f->tree_iid});
    ASSERT_EQ(box.size(), 4u) << f->rel_path;
    const int x = std::stoi(tk().call({"winfo", "rootx", tree()})) + std::stoi(box[0]) + 30;
    const int y =
        std::stoi(tk().call({"winfo", "rooty", tree()})) + std::stoi(box[1]) + std::stoi(box[3]) / 2;
    pointer_to(x, y, extra);
  }
  // Right-clicks the row, then clicks the context menu's entry with this label.
  void menu_pick(const FileRef& f, const std::string& label) {
    at_row(f, {"click", "3"});
    ASSERT_TRUE(tk().run_until(
        [&] {
          return tk().window_exists(".filemenu") && tk().call({"winfo", "ismapped", ".filemenu"}) == "1";
        },
        10s));
    tk().update();
    int index = -1;
    const int last = std::stoi(tk().call({".filemenu", "index", "end"}));
    for (int i = 0; i <= last && index < 0; ++i)
      if (tk().call({".filemenu", "type", i}) != "separator" &&
          tk().call({".filemenu", "entrycget", i, "-label"}) == label)
        index = i;
    ASSERT_GE(index, 0) << label;
    const int top = std::stoi(tk().call({".filemenu", "yposition", index}));
    const int bottom = index < last ? std::stoi(tk().call({".filemenu", "yposition", index + 1}))
                                    : std::stoi(tk().call({"winfo", "height", ".filemenu"}));
    const int x = std::stoi(tk().call({"winfo", "rootx", ".filemenu"})) + 40;
    const int y = std::stoi(tk().call({"winfo", "rooty", ".filemenu"})) + (top + bottom) / 2;
    last_pointer_ = {x, y};
    xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "ismapped", ".filemenu"}) == "0"; }, 10s));
  }
  FileRef listed(const std::string& rel) {
    for (const FileRef& f : app().files)
      if (f->rel_path == rel) return f;
    return nullptr;
  }
  bool started(const std::string& out_name) {
    return fs::exists(dir_.path() / ("started." + partial_path(out() / out_name).filename().string()));
  }
  fs::path out() const { return dir_.path() / "out"; }
};

TEST_F(BatchRemovalTest, FilesTakenOffTheListWhileTheBatchRunsAreNotConverted) {
  const fs::path src = dir_.path() / "shoot";
  fs::create_directories(src);
  for (const char* name : {"a.mov", "b.mov", "c.mov", "d.mov", "e.mov"})
    testing::make_clip(src / name, 5, false);
  app().source_var.set(src.string());
  app().output_var.set(out().string());
  app()._scan_files();
  ASSERT_TRUE(tk().run_until(
      [&] {
        return app().files.size() == 5 && tk().call_list({tree(), "children", ""}).size() == 5;
      },
      60s));
  const FileRef a = listed("a.mov"), b = listed("b.mov"), c = listed("c.mov"), d = listed("d.mov"),
                e = listed("e.mov");
  ASSERT_TRUE(a && b && c && d && e);

  // The batch holds each encode at a gate in front of the real ffmpeg.
  app().ffmpeg_path = testing::gated_encoder(dir_.path(), true).string();
  app().codec_var.set("hap");
  app().jobs_var.set("1");
  app().ame_jobs_var.set("1");
  app()._start_convert();
  ASSERT_TRUE(app().converting);
  // The batch holds at its first file; the other four wait for their turn.
  ASSERT_TRUE(tk().run_until([&] { return started("a.mov") && a->status == STATUS_CONVERTING; }, 60s));
  tk().call({"focus", "-force", tree()});

  // The file being converted is not removed.
  menu_pick(a, "\u2715  Remove from list");
  EXPECT_EQ(status_line(), "Cannot remove a file that is being converted");
  EXPECT_TRUE(listed("a.mov"));
  // A waiting file is removed from the list.
  menu_pick(c, "\u2715  Remove from list");
  EXPECT_EQ(status_line(), "Removed 1 file(s)");
  EXPECT_FALSE(listed("c.mov"));
  // Delete marks a waiting file Skip; pressed twice it takes the mark back.
  at_row(d, {"click", "1"});
  ASSERT_TRUE(tk().run_until(
      [&] {
        return tk().call_list({tree(), "selection"}) == std::vector{*d->tree_iid};
      },
      10s));
  xdo({"key", "Delete"});
  ASSERT_TRUE(tk().run_until([&] { return d->status == STATUS_SKIPPED; }, 10s));
  at_row(e, {"click", "1"});
  ASSERT_TRUE(tk().run_until(
      [&] {
        return tk().call_list({tree(), "selection"}) == std::vector{*e->tree_iid};
      },
      10s));
  xdo({"key", "Delete"});
  ASSERT_TRUE(tk().run_until([&] { return e->status == STATUS_SKIPPED; }, 10s));
  xdo({"key", "Delete"});
  ASSERT_TRUE(tk().run_until([&] { return e->status == STATUS_PENDING; }, 10s));

  testing::write_all(dir_.path() / "gate", "");
  ASSERT_TRUE(tk().run_until([&] { return !app().converting; }, 120s));

  // Only the files still on the list and not skipped were converted, and in full.
  std::set<std::string> written;
  for (const fs::directory_entry& entry : fs::directory_iterator(out()))
    written.insert(entry.path().filename().string());
  EXPECT_EQ(written, (std::set<std::string>{"a.mov", "b.mov", "e.mov"}));
  for (const char* name : {"a.mov", "b.mov", "e.mov"}) {
    const auto v = testing::stream_info(out() / name, "v");
    EXPECT_EQ(v.at("codec_tag_string"), "Hap1") << name;
    EXPECT_EQ(v.at("nb_read_frames"), "5") << name;
  }
  // The encoder never started for the other two.
  EXPECT_FALSE(started("c.mov"));
  EXPECT_FALSE(started("d.mov"));
  EXPECT_EQ(a->status, STATUS_DONE);
  EXPECT_EQ(b->status, STATUS_DONE);
  EXPECT_EQ(e->status, STATUS_DONE);
  EXPECT_EQ(d->status, STATUS_SKIPPED);
  EXPECT_EQ(c->status, STATUS_PENDING);
  EXPECT_EQ(app().files.size(), 4u);
  // The removal is in the output record; the skip mark is too.
  EXPECT_EQ(test::python("import json,sys; d=json.load(open(sys.argv[1]))['files']; "
                         "print(d['c.mov'].get('removed'), d['d.mov'].get('skipped'))",
                         {(src / ".qorconvert.json").string()}),
            "True True\n");
}

}  // namespace
}  // namespace qorconvert
