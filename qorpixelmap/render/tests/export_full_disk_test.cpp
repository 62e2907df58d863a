// Every export route onto a disk that is full: the encoder (which ffmpeg 5.1 ends with exit code 0
// for MP4) or our own PNG writer runs out of room, the export fails with "Could not write <name>:" and
// the kernel's reason, and the older file of that name is still there as it was: the same inode, the
// same bytes, and ffprobe or Pillow still reads it whole. Nothing of the failed export is left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/render/tests/export_support.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace qorpixelmap {
namespace {

namespace fs = std::filesystem;
using testing::converter_host;
using testing::file_names;
using testing::read_back;
using testing::slurp;

TEST(ExportOntoAFullDisk, EveryRouteFailsAndKeepsTheOlderFile) {
  if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  qor::test::TempDir dir, work;
  QOR_SMALL_DISK_OR_SKIP(disk, dir / "disk", 8 << 20);
  // The encode's working folder lies elsewhere: the output meets the full disk, not its frame.
  ::setenv("TMPDIR", work.path().c_str(), 1);
  const fs::path source = disk.path() / "show";
  const ExportHost host = converter_host(source);
  Project project = Project::default_project();
  Canvas& canvas = project.canvases.front();
  ASSERT_EQ(canvas.bounds(), (std::pair<std::int64_t, std::int64_t>(512, 256)));
  const auto overwrite = [](const std::string& p) -> std::optional<std::string> { return p; };
  struct Route {
    const char* what;
    const char* codec;
    bool automatic;  // into SOURCE/"QOR PIXELMAPS", else a folder of the user's
    std::function<void(const fs::path& folder, const std::string& codec)> run;
  };
  const auto single = [&](const fs::path& folder, const std::string& codec) {
    const raster::Image img = _render_for_export(&canvas);
    const fs::path dst = _default_export_path(&canvas, folder, codec, img);
    if (codec == "png")
      export_png(img, dst);
    else
      export_video(&host, img, dst, codec);
  };
  const auto batch = [&](const fs::path& folder, const std::string& codec) {
    _export_batch(&host, {&canvas}, folder, codec, overwrite);
  };
  const auto automatic = [&](const fs::path&, const std::string& codec) {
    auto_export(&host, project, "canvas", codec);
  };
  const Route routes[] = {
      {"H.264 video", "libx264", false, single},  // ffmpeg exits 0 here
      {"HAP video", "hap", false, single},        // and 1 here, for the same full disk
      {"PNG still", "png", false, single},
      {"batch of videos", "libx264", false, batch},
      {"batch of stills", "png", false, batch},
      {"Auto-Export of videos", "libx264", true, automatic},
      {"Auto-Export of stills", "png", true, automatic},
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(r.what);
    for (const auto& e : fs::directory_iterator(disk.path()))
      fs::remove_all(e.path());
    const fs::path folder = r.automatic ? source / "QOR PIXELMAPS" : disk.path() / "out";
    fs::create_directories(r.automatic ? source : folder);
    const std::string name = std::string("512x256_Canvas_1") + CODEC_EXT().at(r.codec);
    const fs::path dst = folder / name;
    // The older export, made while there is room; then the canvas changes and the disk fills up to
    // the first 4 KB of a container.
    canvas.bg_color = "#000000";
    r.run(folder, r.codec);
    const std::string older = slurp(dst);
    const std::string older_read = read_back(dst, r.codec);
    const std::map<std::string, std::string> whole = {
        {"libx264", "h264,512,256,25\n"}, {"hap", "hap,512,256,25\n"}, {"png", "RGBA (512, 256)\n"}};
    ASSERT_EQ(older_read, whole.at(r.codec));
    ASSERT_GT(older.size(), 4096u) << "the older file must not fit in what is left";
    struct stat before {};
    ASSERT_EQ(::stat(dst.c_str(), &before), 0);
    canvas.bg_color = "#203040";
    disk.fill(4096);
    try {
      r.run(folder, r.codec);
      ADD_FAILURE() << "the export onto a full disk succeeded";
    } catch (const ExportFileError& e) {
      const std::string reason = std::string(r.codec) == "png"
                                     ? "cannot write '" + dst.string() + "': No space left on device"
                                     : "No space left on device";
      EXPECT_EQ(std::string(e.what()), "Could not write " + name + ":\n" + reason);
      EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    }
    struct stat after {};
    ASSERT_EQ(::stat(dst.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(slurp(dst) == older) << "the older file changed";
    EXPECT_EQ(read_back(dst, r.codec), older_read);
    EXPECT_EQ(file_names(folder), std::set<std::string>{name});
    EXPECT_TRUE(file_names(work.path()).empty());
  }
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qorpixelmap
