/*
 * Checks how the encoder programs are found and how delivered copies reach the settings folder.
 * Small shell scripts stand in for the tools, so a test decides whether a candidate works, fails
 * or hangs. The search tries the settings folder first, with a trial run, and then the absolute
 * folders of a PATH text handed in by the test. One test looks for the real ffmpeg and ffprobe, so
 * it needs both installed. The copy test repeats the same call while the source or the copy
 * changes.
 */
#include "qorconvert/core/encoder_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qorconvert/tests/test_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void stub(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  test::write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

TEST(EncoderTools, CandidatesInOrder) {
  qor::test::TempDir dir;
  const fs::path settings = dir.path() / "settings", bin1 = dir.path() / "bin1", bin2 = dir.path() / "bin2";
  fs::create_directories(settings);
  const std::string path_env = bin1.string() + ":" + bin2.string();
  struct Case {
    std::string settings_copy, on_path1, on_path2;  // stub bodies; empty: no file
    std::optional<fs::path> expected;
  };
  // The fifth row shows the difference between the two places: the settings copy fails its trial
  // run and is dropped, but the bin1 copy is returned though it would exit with 3. The third row
  // uses exec so that the sleep replaces the shell and killing the one process leaves no sleeper
  // behind.
  const Case cases[] = {
      {"exit 0", "exit 0", "", settings / "ffmpeg"},
      {"exit 1", "exit 0", "", bin1 / "ffmpeg"},
      {"exec sleep 30", "exit 0", "", bin1 / "ffmpeg"},  // a hanging copy is killed, the next one tried
      {"", "", "exit 0", bin2 / "ffmpeg"},
      {"exit 1", "exit 3", "exit 0", bin1 / "ffmpeg"},  // the PATH search takes the first, untested
      {"exit 1", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // Clears the stubs of the row before; removing a file that is not there is no error.
    for (const fs::path& p : {settings / "ffmpeg", bin1 / "ffmpeg", bin2 / "ffmpeg"})
      fs::remove(p);
    if (!c.settings_copy.empty()) stub(settings / "ffmpeg", c.settings_copy);
    if (!c.on_path1.empty()) stub(bin1 / "ffmpeg", c.on_path1);
    if (!c.on_path2.empty()) stub(bin2 / "ffmpeg", c.on_path2);
    const std::optional<std::string> got = probe_tool({"ffmpeg"}, settings, path_env, 2s);
    EXPECT_EQ(got, c.expected ? std::optional<std::string>(c.expected->string()) : std::nullopt)
        << c.settings_copy << " | " << c.on_path1 << " | " << c.on_path2;
  }
}

TEST(EncoderTools, CurrentFolderIsNeverSearched) {
  qor::test::TempDir dir;
  stub(dir.path() / "ffmpeg", "exit 0");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  // On POSIX systems an empty PATH entry means the current folder, so lone and doubled colons are
  // tried along with the dot and relative forms.
  for (const char* path_env : {"", ".", ":", ".:", "::.", "relative/bin", "./"}) {
    EXPECT_EQ(find_on_path("ffmpeg", path_env), std::nullopt) << path_env;
    EXPECT_EQ(probe_tool({"ffmpeg"}, dir.path() / "no-settings", path_env, 2s), std::nullopt) << path_env;
  }
  // The current folder belongs to the whole process, so it is put back before the temporary folder
  // goes. The loop uses EXPECT, not ASSERT, so that a failure still reaches this line.
  fs::current_path(old);
  EXPECT_EQ(find_on_path("ffmpeg", dir.path().string()), dir.path() / "ffmpeg");
  // A name that contains a slash is refused; only a bare file name is looked up.
  EXPECT_EQ(find_on_path("sub/ffmpeg", dir.path().string()), std::nullopt);
  // A file that is not executable is passed over.
  fs::permissions(dir.path() / "ffmpeg", fs::perms::owner_read | fs::perms::owner_write);
  if (::getuid() != 0) EXPECT_EQ(find_on_path("ffmpeg", dir.path().string()), std::nullopt);
}

TEST(EncoderTools, DebianFfmpegIsFound) {
  qor::test::TempDir dir;
  const char* path = std::getenv("PATH");
  // The empty temporary folder serves as the settings folder, which leaves PATH as the only
  // source. An unset PATH is a null pointer and is replaced by an empty text.
  const std::optional<std::string> ffmpeg = probe_tool(tool_names("ffmpeg"), dir.path(), path ? path : "");
  const std::optional<std::string> ffprobe = probe_tool(tool_names("ffprobe"), dir.path(), path ? path : "");
  ASSERT_TRUE(ffmpeg && ffprobe);
  EXPECT_TRUE(fs::path(*ffmpeg).is_absolute());
  EXPECT_EQ(fs::path(*ffmpeg).filename(), "ffmpeg");
  EXPECT_EQ(fs::path(*ffprobe).filename(), "ffprobe");
  EXPECT_TRUE(passes_version_run(*ffmpeg, 10s));
}

TEST(EncoderTools, DeliveredCopies) {
  qor::test::TempDir dir;
  const fs::path bundle = dir.path() / "bundle", settings = dir.path() / "settings";
  fs::create_directories(settings);
  stub(bundle / "ffmpeg", "echo delivered");
  // The first entry is the access time, the second the modification time. Its odd nanoseconds show
  // up a copy that keeps only whole seconds.
  const timespec old_times[2] = {{1600000000, 0}, {1600000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (bundle / "ffmpeg").c_str(), old_times, 0), 0);
  auto state = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st;
  };

  ensure_tool_copies(bundle, settings, {"ffmpeg", "ffprobe"});  // ffprobe is not delivered: skipped
  EXPECT_EQ(test::read_file(settings / "ffmpeg"), test::read_file(bundle / "ffmpeg"));
  EXPECT_EQ(state(settings / "ffmpeg").st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(state(settings / "ffmpeg").st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(state(settings / "ffmpeg").st_mode, state(bundle / "ffmpeg").st_mode);
  EXPECT_FALSE(fs::exists(settings / "ffprobe"));

  // An unchanged copy is left alone.
  const ino_t inode = state(settings / "ffmpeg").st_ino;
  ensure_tool_copies(bundle, settings, {"ffmpeg"});
  EXPECT_EQ(state(settings / "ffmpeg").st_ino, inode);

  // A copy cut short by an earlier run is replaced, and so is one of an older delivery.
  test::write_file(settings / "ffmpeg", "#!/bin/sh\necho del");
  ensure_tool_copies(bundle, settings, {"ffmpeg"});
  EXPECT_EQ(test::read_file(settings / "ffmpeg"), test::read_file(bundle / "ffmpeg"));
  // Changes the delivered file's text, length and modification time, so the copy in the settings
  // folder no longer matches it.
  stub(bundle / "ffmpeg", "echo newer");
  ensure_tool_copies(bundle, settings, {"ffmpeg"});
  EXPECT_EQ(test::read_file(settings / "ffmpeg"), "#!/bin/sh\necho newer\n");
  for (const auto& e : fs::directory_iterator(settings))
    EXPECT_EQ(e.path().filename(), "ffmpeg");  // no temporaries
}

}  // namespace
}  // namespace qorconvert
