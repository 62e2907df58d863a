// Each program, started as a user starts it, takes the font-request records that its earlier versions
// kept in the per-user cache folder away, and nothing else there: not the parsed compose table, not a
// file of another name, not a link, a folder or a pipe that happens to bear such a name.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "testing/x11_windows.h"

namespace {

namespace fs = std::filesystem;

struct Program {
  const char* exe;
  const char* window_class;  // the name its records bore
  const char* title;
};
const Program kPrograms[] = {
    {QORCONVERT_EXE, "QORConvert", "QOR Convert"},
    {QORGENERATOR_EXE, "QorGenerator", "QOR Generator \u2014 LTC timecode, test patterns & A/V sync"},
    {QORPIXELMAP_EXE, "QorPixelmap", "QOR Pixelmap \u2014 test patterns & LED cabling planner"},
    {QORSYNC_EXE, "QorSync", "QOR Sync \u2014 folder synchronisation"},
};

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What `stat` (coreutils) calls the node at `path`, the link itself when it is one; "" when none.
std::string kind(const fs::path& path) {
  platform::ProcessSpec spec;
  spec.argv = {"stat", "-c", "%F", path.string()};
  spec.timeout = std::chrono::seconds(20);
  const platform::ProcessResult r = platform::run_process(spec);
  return r.exit_code == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
}

TEST(RetiredCacheFiles, EachProgramsStartTakesAwayTheOldFontRecordsAndNothingElse) {
  qor::test::TestDisplay x;
  ASSERT_TRUE(x.ok());
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.title);
    qor::test::TempDir dir;
    const fs::path cache = dir.path() / "cache", kept = cache / "QOR Convert";
    fs::create_directories(kept / "compose");
    const std::string own = std::string("font-requests-") + p.window_class;
    // What an earlier version left: its record, one of another program's, a temporary of a writer
    // that died, and one more than 64 KiB long (which that version never read whole).
    const std::vector<std::string> records = {own, "font-requests-QorSync", own + ".new-4242",
                                              "font-requests-QorGenerator"};
    for (const std::string& r : records)
      write(kept / r, r == records.back() ? std::string(70000, 'x') + "\n" : "t- Noto Sans 9\n");
    // What stays: the compose table, a file of another name, and nodes under such names that are no
    // regular file (a link, with what it leads to, a folder, a pipe).
    write(kept / "compose" / "table", "parsed");
    write(kept / "notes", "mine");
    write(dir.path() / "target", "elsewhere");
    fs::create_symlink(dir.path() / "target", kept / "font-requests-link");
    fs::create_directory(kept / "font-requests-folder");
    ASSERT_EQ(::mkfifo((kept / "font-requests-pipe").c_str(), 0600), 0);

    platform::ProcessSpec spec;
    spec.argv = {p.exe};
    spec.cwd = dir.path();
    spec.env_set = {{"APPDATA", dir.path().string()},
                    {"XDG_CONFIG_HOME", dir.path().string()},
                    {"XDG_CACHE_HOME", cache.string()},
                    {"QORCONVERT_SI_PORT", std::to_string(qor::test::free_port())}};
    spec.timeout = std::chrono::seconds(60);
    platform::ChildProcess child(spec);
    ASSERT_TRUE(child.started()) << child.error();
    // The records go before the window is made.
    ASSERT_TRUE(x.wait_window(p.title)) << "no window";
    for (const std::string& r : records)
      EXPECT_EQ(kind(kept / r), "") << r << " is still there";
    EXPECT_EQ(kind(kept / "compose" / "table"), "regular file");
    EXPECT_EQ(kind(kept / "notes"), "regular file");
    EXPECT_EQ(kind(kept / "font-requests-link"), "symbolic link");
    EXPECT_EQ(kind(dir.path() / "target"), "regular file");
    EXPECT_EQ(kind(kept / "font-requests-folder"), "directory");
    EXPECT_EQ(kind(kept / "font-requests-pipe"), "fifo");
    child.kill();
    child.wait();
  }
}

}  // namespace
