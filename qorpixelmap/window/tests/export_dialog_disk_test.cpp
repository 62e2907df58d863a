// The export dialog onto a full disk, as the user meets it: the tool opened as the converter hosts
// it, its Export pressed over an older export of the same name, the overwrite answered Yes. The
// status line says the file could not be written and why, in red, and the older file is still there
// as it was (ffprobe or Pillow reads it whole, same inode). A program of its own: the small disk must
// be made before any child process, and a display of the test's own is one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/render/tests/export_support.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "qorpixelmap/window/tests/window_support.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace qorpixelmap {
namespace {

namespace fs = std::filesystem;
using testing::file_names;
using testing::read_back;
using testing::slurp;

TEST(ExportDialogOntoAFullDisk, SaysWhyAndKeepsTheOlderFile) {
  if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  testing::settings_root();
  qor::test::TempDir dir, work;
  QOR_SMALL_DISK_OR_SKIP(disk, dir / "disk", 8 << 20);
  // The encode's working folder lies elsewhere: the output meets the full disk, not its frame.
  ::setenv("TMPDIR", work.path().c_str(), 1);
  const fs::path source = disk.path() / "show";
  tk::Interp interp{testing::test_interp_options()};
  std::string win;
  std::vector<std::vector<std::string>> dialogs;
  const std::string answer = "yes";  // overwrite the older export
  PixelmapApp* app = testing::open_test_tool(interp, win, dialogs, answer);
  ASSERT_NE(app, nullptr);
  app->export_host = std::make_shared<ExportHost>(testing::converter_host(source));
  ASSERT_EQ(app->project.canvases.front().bounds(), (std::pair<std::int64_t, std::int64_t>(512, 256)));
  const std::string dlg = app->_open_export_dialog("canvas");
  ASSERT_FALSE(dlg.empty());
  interp.update();
  const std::string entry = interp.call_list({"winfo", "children", dlg + ".body.dir"})[0];
  const std::string status = dlg + ".body.status.text";
  auto press_export = [&] {
    const std::string button = interp.call_list({"pack", "slaves", dlg + ".body.buttons"})[0];
    ASSERT_EQ(interp.call({button, "cget", "-text"}), "Export");
    interp.update();
    interp.call({"event", "generate", button, "<Enter>", "-x", 5, "-y", 5});
    interp.call({"event", "generate", button, "<ButtonPress-1>", "-x", 5, "-y", 5});
    interp.call({"event", "generate", button, "<ButtonRelease-1>", "-x", 5, "-y", 5});
  };
  // The status line once the run has ended, with its colour.
  auto final_status = [&] {
    std::string text;
    interp.run_until(
        [&] {
          text = interp.call({status, "get", "1.0", "end-1c"});
          return !text.empty() && text.rfind("Exporting", 0) != 0 && text.rfind("Encoding", 0) != 0;
        },
        std::chrono::seconds(60));
    return std::make_pair(text, interp.call({status, "cget", "-foreground"}));
  };
  struct Case {
    const char* codec;
    bool automatic;
    std::string reads;  // what ffprobe or Pillow reads of the older file
  };
  const Case cases[] = {{"libx264", false, "h264,512,256,25\n"},
                        {"png", false, "RGBA (512, 256)\n"},
                        {"libx264", true, "h264,512,256,25\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + (c.automatic ? ", Auto-Export" : ", a folder"));
    for (const auto& e : fs::directory_iterator(disk.path()))
      fs::remove_all(e.path());
    const fs::path folder = c.automatic ? source / "QOR PIXELMAPS" : disk.path() / "out";
    fs::create_directories(c.automatic ? source : folder);
    interp.call({dlg + (c.automatic ? ".body.auto" : ".body.folder"), "invoke"});
    interp.call({entry, "delete", 0, "end"});
    interp.call({entry, "insert", 0, folder.string()});
    interp.call({dlg + ".body.format.combo", "set", CODEC_LABEL().at(c.codec)});
    const std::string name = std::string("512x256_Canvas_1") + CODEC_EXT().at(c.codec);
    const fs::path dst = folder / name;
    app->project.canvases.front().bg_color = "#000000";
    press_export();
    ASSERT_EQ(final_status(), std::make_pair("Written 1 file(s):\n" + name, std::string(ACCENT)));
    const std::string older = slurp(dst);
    ASSERT_EQ(read_back(dst, c.codec), c.reads);
    ASSERT_GT(older.size(), 4096u) << "the older file must not fit in what is left";
    struct stat before {};
    ASSERT_EQ(::stat(dst.c_str(), &before), 0);
    // Another look, and a disk with room for the first 4 KB of a file.
    app->project.canvases.front().bg_color = "#203040";
    disk.fill(4096);
    press_export();
    const std::string reason = std::string(c.codec) == "png"
                                   ? "cannot write '" + dst.string() + "': No space left on device"
                                   : "No space left on device";
    EXPECT_EQ(final_status(), std::make_pair("Could not write " + name + ":\n" + reason, std::string(RED)));
    struct stat after {};
    ASSERT_EQ(::stat(dst.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(slurp(dst) == older) << "the older file changed";
    EXPECT_EQ(read_back(dst, c.codec), c.reads);
    EXPECT_EQ(file_names(folder), std::set<std::string>{name});
    for (const std::string& n : file_names(work.path()))
      ADD_FAILURE() << "left in the temporary folder: " << n;
  }
  interp.call({"destroy", win});
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qorpixelmap
