// Batches run several jobs at once through the real main window: a folder of 24 short H.264 clips
// with sound (640x360, 75 frames at 50 fps) is scanned, the PARALLEL dropdown is set by a real click
// on its list and Convert is clicked; once the batch ends every file is converted and the line says
// "Done" with all 24. The output folder is emptied and the same is done again, 20 batches in all at
// 2, 4 and 8 jobs. A folder of stills, some of them damaged, goes the same way at 2 jobs: the damaged
// ones end in Error and the batch ends with every good one converted. What was written is judged by
// the folder's listing and ffprobe's frame counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/output_files.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/main_window_fixture.h"
#include "testing/damaged_stills.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kClips = 24;

struct ParallelCase {
  const char* jobs;  // as the dropdown lists it
  int batches;
};
void PrintTo(const ParallelCase& c, std::ostream* out) { *out << c.jobs << " jobs"; }

class BatchParallel : public test::MainWindowTest, public ::testing::WithParamInterface<ParallelCase> {
 protected:
  std::string text_of(const std::string& w) { return tk().call({w, "cget", "-text"}); }
  // The widget whose path ends in `suffix`, anywhere below `from`.
  std::string find(const std::string& suffix, const std::string& from = ".") {
    for (const std::string& c : tk().call_list({"winfo", "children", from})) {
      if (c.ends_with(suffix)) return c;
      if (std::string f = find(suffix, c); !f.empty()) return f;
    }
    return "";
  }
  int root_x(const std::string& w) { return std::stoi(tk().call({"winfo", "rootx", w})); }
  int root_y(const std::string& w) { return std::stoi(tk().call({"winfo", "rooty", w})); }
  // A real click in the middle of a widget once it shows.
  void click(const std::string& w) {
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", w}) == "1"; }, 20s)) << w;
    tk().update();
    pointer_to(root_x(w) + std::stoi(tk().call({"winfo", "width", w})) / 2,
               root_y(w) + std::stoi(tk().call({"winfo", "height", w})) / 2, {"click", "1"});
  }
  // Opens the dropdown with a click on its arrow and clicks `value` in its list.
  void choose(const std::string& cb, const std::string& value) {
    tk().update();
    const int h = std::stoi(tk().call({"winfo", "height", cb}));
    int x = std::stoi(tk().call({"winfo", "width", cb})) - 1;
    while (x > 0 && tk().call({cb, "identify", "element", x, h / 2}).find("arrow") == std::string::npos)
      --x;
    ASSERT_GT(x, 0) << "no arrow on " << cb;
    pointer_to(root_x(cb) + x - 3, root_y(cb) + h / 2, {"click", "1"});
    const std::string list = cb + ".popdown.f.l";
    ASSERT_TRUE(tk().run_until(
        [&] { return tk().window_exists(list) && tk().call({"winfo", "ismapped", list}) == "1"; }, 10s));
    const std::vector<std::string> values = tk().call_list({cb, "cget", "-values"});
    const auto at = std::find(values.begin(), values.end(), value);
    ASSERT_NE(at, values.end()) << value;
    const int index = static_cast<int>(at - values.begin());
    tk().call({list, "see", index});
    tk().update();
    const std::vector<std::string> box = tk().call_list({list, "bbox", index});
    ASSERT_EQ(box.size(), 4u);
    pointer_to(root_x(list) + std::stoi(box[0]) + 10, root_y(list) + std::stoi(box[1]) + std::stoi(box[3]) / 2,
               {"click", "1"});
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "ismapped", list}) == "0"; }, 10s));
  }
  std::vector<fs::path> listing(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(BatchParallel, EveryBatchConvertsEveryClipBeforeItSaysDone) {
  const fs::path src = dir_.path() / "shoot", out = dir_.path() / "delivery";
  fs::create_directories(src);
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=50", "-f", "lavfi", "-i", "sine=f=440:r=48000",
                   "-frames:v", "75", "-t", "1.5", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                   (src / "clip00.mp4").string()});
  for (int i = 1; i < kClips; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip%02d.mp4", i);
    fs::copy_file(src / "clip00.mp4", src / name);
  }
  app().source_var.set(src.string());
  app().output_var.set(out.string());
  const std::string scan = find(".r0.scan"), parallel = find(".parallel.cb");
  ASSERT_FALSE(scan.empty());
  ASSERT_FALSE(parallel.empty());
  for (int batch = 0; batch < GetParam().batches; ++batch) {
    SCOPED_TRACE("batch " + std::to_string(batch + 1));
    for (const fs::path& p : listing(out))
      fs::remove(p);
    click(scan);
    ASSERT_TRUE(tk().run_until(
        [&] {
          return text_of(*app().status_label).starts_with("Scan complete") &&
                 text_of(*app().stats_label).starts_with("24\u00a0files  \u00b7  24\u00a0pending");
        },
        60s))
        << text_of(*app().status_label) << " | " << text_of(*app().stats_label);
    choose(parallel, GetParam().jobs);
    ASSERT_EQ(app().jobs_var.get(), GetParam().jobs);
    click(".outer.bot.convert");
    ASSERT_TRUE(tk().run_until([&] { return app().converting; }, 20s)) << "Convert did not start a batch";
    ASSERT_TRUE(tk().run_until([&] { return !app().converting; }, 240s)) << text_of(*app().status_label);
    const std::string line = text_of(*app().status_label);
    EXPECT_TRUE(line.starts_with("Done  \u00b7  24\u00a0converted  \u00b7  0\u00a0copied  \u00b7  0\u00a0skipped  "
                                 "\u00b7  0\u00a0errors"))
        << line;
    for (const std::string& iid : tk().call_list({*app().tree, "children", ""}))
      EXPECT_EQ(tk().call({*app().tree, "set", iid, "status"}), "Converted") << iid;
    const std::vector<fs::path> written = listing(out);
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kClips));
    for (const fs::path& p : written)
      EXPECT_EQ(p.extension(), ".mov") << p;
    for (const fs::path& p : {written.front(), written.back()})
      EXPECT_EQ(testing::stream_info(p, "v").at("nb_read_frames"), "75") << p;
  }
}

// The stills a user's folder may hold beside good ones: a PNG with a bad checksum, one cut inside its
// picture, one without its end, one with an empty header, JPEGs cut short, and files of 0 and 1
// bytes. With the program's own settings at 2 jobs, each damaged one is an Error that says it is no
// readable image, and every good one is converted.
class BatchDamagedStills : public BatchParallel {};

TEST_F(BatchDamagedStills, DamagedStillsEndInErrorAndEveryGoodOneConverts) {
  const fs::path src = dir_.path() / "stills", out = dir_.path() / "delivery";
  fs::create_directories(src);
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=131x77,format=rgba,colorchannelmixer=aa=0.6", "-frames:v", "1",
                   (src / "good_logo.png").string()});
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90", "-frames:v", "1", (src / "good_photo.jpg").string()});
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x64,format=pal8", "-frames:v", "1",
                   (src / "good_palette.png").string()});
  std::vector<std::string> damaged;
  for (const auto& set : {qor::test::damaged_pngs(testing::read_all(src / "good_logo.png")),
                          qor::test::damaged_jpegs(testing::read_all(src / "good_photo.jpg"))})
    for (const qor::test::DamagedStill& d : set) {
      damaged.push_back("bad_" + d.name);
      testing::write_all(src / damaged.back(), d.bytes);
    }
  const std::size_t total = damaged.size() + 3;
  app().source_var.set(src.string());
  app().output_var.set(out.string());
  const std::string scan = find(".r0.scan"), parallel = find(".parallel.cb");
  click(scan);
  const std::string listed = std::to_string(total) + "\u00a0files  \u00b7  " + std::to_string(total) + "\u00a0pending";
  ASSERT_TRUE(tk().run_until(
      [&] {
        return text_of(*app().status_label).starts_with("Scan complete") &&
               text_of(*app().stats_label).starts_with(listed);
      },
      60s))
      << text_of(*app().status_label) << " | " << text_of(*app().stats_label);
  choose(parallel, "2");
  click(".outer.bot.convert");
  ASSERT_TRUE(tk().run_until([&] { return app().converting; }, 20s)) << "Convert did not start a batch";
  ASSERT_TRUE(tk().run_until([&] { return !app().converting; }, 120s)) << text_of(*app().status_label);
  const std::string line = text_of(*app().status_label);
  EXPECT_TRUE(line.starts_with("Done  \u00b7  3\u00a0converted  \u00b7  0\u00a0copied  \u00b7  0\u00a0skipped  \u00b7  " +
                               std::to_string(damaged.size()) + "\u00a0errors"))
      << line;
  std::size_t rows = 0;
  for (const FileRef& f : app().files) {
    const std::string name = fs::path(f->path).filename().string();
    SCOPED_TRACE(name);
    const bool bad = std::find(damaged.begin(), damaged.end(), name) != damaged.end();
    ASSERT_TRUE(f->tree_iid);
    EXPECT_EQ(tk().call({*app().tree, "set", *f->tree_iid, "status"}), bad ? "Error" : "Converted");
    if (bad) EXPECT_EQ(f->file_status, STILL_UNREADABLE);
    ++rows;
  }
  EXPECT_EQ(rows, total);
  const std::vector<fs::path> written = listing(out);
  ASSERT_EQ(written.size(), 3u);
  for (const fs::path& p : written)
    EXPECT_EQ(testing::stream_info(p, "v").at("nb_read_frames"), "25") << p;
}

INSTANTIATE_TEST_SUITE_P(Jobs, BatchParallel,
                         ::testing::Values(ParallelCase{"2", 7}, ParallelCase{"4", 7}, ParallelCase{"8", 6}),
                         [](const auto& info) { return std::string("Jobs") + info.param.jobs; });

}  // namespace
}  // namespace qorconvert
