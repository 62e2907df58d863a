// The four programs started as a user starts them, in a fresh settings folder whose start files are
// not files they can read (pipes, links to a zero device or to a pipe, a huge sparse file, text that
// is not JSON): each comes up without waiting on any of them, its window says what it set aside, and
// its close writes new files while what lay under the names is left as it was. What the window
// shows is read from the program's own interpreter through Tk's send.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "qorconvert/tests/test_support.h"
#include "testing/private_display.h"
#include "testing/special_files.h"
#include "testing/temp_dir.h"
#include "tk/tk.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every text of the window's widgets that tells of a file set aside, as "<widget>\t<text>" lines
// (labels, buttons and canvas texts alike), in the order of the widget tree.
const char* const kFindScript = R"tcl(
proc qor_notices {w} {
  set out {}
  if {[winfo class $w] eq "Canvas"} {
    foreach item [$w find all] {
      if {[$w type $item] eq "text"} {
        set t [$w itemcget $item -text]
        if {[string first "could not be read" $t] >= 0} { lappend out "$w\t$t" }
      }
    }
  } elseif {![catch {$w cget -text} t] && [string first "could not be read" $t] >= 0} {
    lappend out "$w\t$t"
  }
  foreach c [winfo children $w] { lappend out {*}[qor_notices $c] }
  return $out
}
)tcl";

class StartFilesProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    fs::create_directories(appdata() / "QOR Convert");
    fs::create_directories(appdata() / "QOR Sync");
    fs::create_directories(outside());
    fs::create_directories(dir_.path() / "home");
    interp_ = std::make_unique<tk::Interp>();
  }

  fs::path appdata() const { return dir_.path() / "appdata"; }
  fs::path outside() const { return dir_.path() / "outside"; }
  fs::path settings(const char* name) const { return appdata() / "QOR Convert" / name; }

  std::unique_ptr<platform::ChildProcess> start(const std::string& program) {
    platform::ProcessSpec spec;
    spec.argv = {(platform::program_dir() / ".." / program / program).string()};
    spec.cwd = dir_.path();
    spec.env_set = {{"APPDATA", appdata().string()},
                    {"HOME", (dir_.path() / "home").string()},
                    {"QORCONVERT_SI_PORT", std::to_string(test::free_port())}};
    // A program held up by a file it reads at start never shows its window: the time-out ends it.
    spec.timeout = 120s;
    return std::make_unique<platform::ChildProcess>(spec);
  }

  // The Tk application name of the program on this display (the only one besides ours).
  std::string app_name() {
    std::string name;
    const std::string self = interp_->call({"tk", "appname"});
    test::wait_until(
        [&] {
          for (const std::string& n : interp_->call_list({"winfo", "interps"}))
            if (n != self) name = n;
          return !name.empty();
        },
        60s);
    return name;
  }

  // Starts `program`, expects its window to come up and to show `notices` (widget kind and text:
  // the status line or the start box), then closes it as the window manager does and expects it to
  // end on its own.
  void start_expect_and_close(const std::string& program, const std::vector<std::string>& notices,
                              const std::string& where) {
    auto child = start(program);
    ASSERT_TRUE(child->started()) << child->error();
    const std::string name = app_name();
    ASSERT_FALSE(name.empty()) << program << " did not come up: held up by a file it reads at start";
    // Its window on the screen: the start's reads are over.
    EXPECT_TRUE(test::wait_until(
        [&] {
          return interp_->call({"send", name, "winfo ismapped ."}) == "1";
        },
        60s))
        << program;
    interp_->call({"send", name, kFindScript});
    std::vector<std::string> shown;
    test::wait_until(
        [&] {
          shown = interp_->call_list({"send", name, "qor_notices ."});
          return shown.size() >= notices.size();
        },
        30s);
    std::vector<std::string> texts;
    for (const std::string& line : shown) {
      const auto tab = line.find('\t');
      EXPECT_NE(line.substr(0, tab).find(where), std::string::npos) << program << ": shown in " << line;
      texts.push_back(line.substr(tab + 1));
    }
    std::string joined;
    for (const std::string& t : texts)
      joined += (joined.empty() ? "" : "\n") + t;
    std::string expected;
    for (const std::string& t : notices)
      expected += (expected.empty() ? "" : "\n") + t;
    EXPECT_EQ(joined, expected) << program;
    // The close request of the window manager; the program ends by itself.
    // Run once the answer is back, since the program goes with its window.
    interp_->call({"send", name, "after idle {eval [wm protocol . WM_DELETE_WINDOW]}"});
    const platform::ProcessResult r = child->wait();
    EXPECT_EQ(r.exit_code, 0) << program << ": " << r.err_tail;
  }

  // A file that Python reads as a JSON object: what the close wrote.
  static bool json_object(const fs::path& p) {
    return test::python("import json, sys\nprint(isinstance(json.load(open(sys.argv[1])), dict), end='')",
                        {p.string()}) == "True";
  }

  static std::string notice(const std::string& name, const std::string& reason) {
    return name + " could not be read (" + reason + "); it was kept as " + name +
           ".bad and the defaults are in use";
  }

  // A device of the test's own for the superuser (a zero device); else the system's /dev/zero.
  fs::path zero_device() {
    const fs::path own = outside() / "zero";
    if (::geteuid() == 0 &&
        (fs::exists(fs::symlink_status(own)) || ::mknod(own.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0))
      return own;
    return "/dev/zero";
  }

  qor::test::TempDir dir_;
  std::unique_ptr<tk::Interp> interp_;
};

TEST_F(StartFilesProgramTest, TheConverterSaysWhatItSetAsideOnItsStatusLine) {
  const fs::path config = settings("qorconvert_config.json");
  const fs::path registry = settings("registry.json");
  ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
  const fs::path zero = zero_device();
  fs::create_symlink(zero, registry);
  const std::string fifo_before = qor::test::stat_line(config);
  const std::string zero_before = qor::test::stat_line(zero);
  start_expect_and_close("qorconvert",
                         {notice("registry.json", "it is a device, not a regular file"),
                          notice("qorconvert_config.json", "it is a pipe, not a regular file")},
                         ".");
  EXPECT_EQ(qor::test::stat_line(config.string() + ".bad"), fifo_before) << "the pipe, kept aside as it was";
  EXPECT_EQ(qor::test::stat_line(zero), zero_before);
  EXPECT_TRUE(fs::is_symlink(registry.string() + ".bad"));
  EXPECT_TRUE(json_object(config));
  EXPECT_TRUE(json_object(registry));
}

TEST_F(StartFilesProgramTest, TheGeneratorSaysWhatItSetAsideInOneBox) {
  const fs::path state = settings("qorgenerator_state.json");
  ASSERT_EQ(::mkfifo((outside() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(outside() / "fifo", state);
  const std::string fifo_before = qor::test::stat_line(outside() / "fifo");
  start_expect_and_close("qorgenerator",
                         {notice("qorgenerator_state.json", "it is a pipe, not a regular file")},
                         ".start_notice.text");
  EXPECT_EQ(qor::test::stat_line(outside() / "fifo"), fifo_before);
  EXPECT_TRUE(fs::is_symlink(state.string() + ".bad"));
  EXPECT_TRUE(json_object(state));
}

TEST_F(StartFilesProgramTest, ThePixelMapSaysWhatItSetAsideInOneBox) {
  const fs::path state = settings("qorpixelmap_state.json");
  const fs::path zero = zero_device();
  fs::create_symlink(zero, state);
  const std::string zero_before = qor::test::stat_line(zero);
  start_expect_and_close("qorpixelmap",
                         {notice("qorpixelmap_state.json", "it is a device, not a regular file")},
                         ".start_notice.text");
  EXPECT_EQ(qor::test::stat_line(zero), zero_before) << "the device, not a file of 3 KB";
  EXPECT_TRUE(fs::is_symlink(state.string() + ".bad"));
  EXPECT_TRUE(json_object(state));
}

TEST_F(StartFilesProgramTest, QorSyncSaysWhatItSetAsideOnItsStatusLine) {
  const fs::path last = appdata() / "QOR Sync" / "last.json";
  const fs::path profiles = appdata() / "QOR Sync" / "profiles.json";
  ASSERT_EQ(::mkfifo(last.c_str(), 0600), 0);
  test::write_file(profiles, "{");
  fs::resize_file(profiles, std::uintmax_t{64} << 30);
  const std::string fifo_before = qor::test::stat_line(last);
  start_expect_and_close("qorsync",
                         {notice("profiles.json", "it is larger than 8 MB"),
                          notice("last.json", "it is a pipe, not a regular file")},
                         ".");
  EXPECT_EQ(qor::test::stat_line(last.string() + ".bad"), fifo_before);
  EXPECT_EQ(fs::file_size(profiles.string() + ".bad"), std::uintmax_t{64} << 30);
  EXPECT_TRUE(json_object(last));
  EXPECT_TRUE(json_object(profiles));
}

// A start whose files are all sound shows no such line or box; nor does the next one, on the files
// the first one's close wrote (every value of the kind its reader takes).
TEST_F(StartFilesProgramTest, ASoundStartTellsNothing) {
  for (int round = 0; round < 2; ++round)
    for (const char* program : {"qorconvert", "qorgenerator", "qorpixelmap", "qorsync"})
      start_expect_and_close(program, {}, ".");
  for (const fs::path& dir : {appdata() / "QOR Convert", appdata() / "QOR Sync"})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().string().find(".bad"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace qorconvert
