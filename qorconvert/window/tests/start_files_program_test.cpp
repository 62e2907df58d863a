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
#include "qorconvert/tests/media_clips.h"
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

  // Clicks, with the pointer, the drawn button of the program `name` that shows `text` (a text item
  // of its canvas), once it stands still on the screen.
  void click_text(const std::string& name, const std::string& text) {
    const std::string find = R"tcl(
proc qor_button {w text} {
  if {[winfo class $w] eq "Canvas" && [winfo viewable $w]} {
    foreach item [$w find all] {
      if {[$w type $item] eq "text" && [$w itemcget $item -text] eq $text} {
        return [list [expr {[winfo rootx $w] + [winfo width $w] / 2}] [expr {[winfo rooty $w] + [winfo height $w] / 2}]]
      }
    }
  }
  foreach c [winfo children $w] {
    set f [qor_button $c $text]
    if {$f ne ""} { return $f }
  }
  return ""
})tcl";
    interp_->call({"send", name, find});
    std::vector<std::string> at, was;
    ASSERT_TRUE(test::wait_until([&] {
      was = at;
      at = interp_->call_list({"send", name, "update idletasks; qor_button . {" + text + "}"});
      return at.size() == 2 && at == was;
    }));
    const auto& display = qor::test::PrivateDisplay::get(96, "1920x1080x24");
    // From elsewhere each time: a pointer already over the button would not move, and xdotool's
    // --sync waits for a move.
    ASSERT_TRUE(display.xdotool({"mousemove", "1", "1"}));
    ASSERT_TRUE(display.xdotool({"mousemove", "--sync", at[0], at[1], "click", "1"}));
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

// A start file that is a link into a folder that is not there (a settings folder moved, a drive
// gone) can never be written through: each program sets the link aside, says so, and its close writes
// a new file at the name without making the folder the link named.
TEST_F(StartFilesProgramTest, EachStartFileLinkedIntoAGoneFolderIsSetAsideAndTold) {
  struct Case {
    const char* program;
    const char* folder;
    const char* file;
    const char* where;
  };
  const Case cases[] = {
      {"qorconvert", "QOR Convert", "qorconvert_config.json", "."},
      {"qorconvert", "QOR Convert", "registry.json", "."},
      {"qorsync", "QOR Sync", "last.json", "."},
      {"qorsync", "QOR Sync", "profiles.json", "."},
      {"qorgenerator", "QOR Convert", "qorgenerator_state.json", ".start_notice.text"},
      {"qorpixelmap", "QOR Convert", "qorpixelmap_state.json", ".start_notice.text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = appdata() / c.folder / c.file;
    const fs::path gone = outside() / (std::string("gone-") + c.file);
    fs::remove(file);  // what an earlier case's close wrote there
    fs::create_symlink(gone / c.file, file);
    start_expect_and_close(c.program, {notice(c.file, "it is a link into a folder that does not exist")}, c.where);
    EXPECT_TRUE(fs::is_symlink(file.string() + ".bad"));
    EXPECT_EQ(fs::read_symlink(file.string() + ".bad"), gone / c.file);
    EXPECT_TRUE(json_object(file));
    EXPECT_FALSE(fs::exists(gone));
  }
}

// The output record a Scan finds in the source folder, as each thing that is not a record the
// converter can use: what is no regular file is moved aside as it lies without being opened (a pipe
// never holds the scan), a link is never written through (the file it leads to stays as it was), a
// record whose JSON reads but holds a value of the wrong kind is copied beside; the status line says
// which. A second Scan keeps no second copy, and the close writes a record Python reads.
TEST_F(StartFilesProgramTest, TheConvertersScanSetsAsideAnOutputRecordItCannotUse) {
  const fs::path clip = outside() / "clip.mov";
  ASSERT_TRUE(test::make_media(clip, test::join(test::video_in(), {"-c:v", "mpeg4"})));
  const fs::path zero = zero_device();
  const fs::path elsewhere = outside() / "elsewhere.json";
  test::write_file(elsewhere, R"({"version": 1, "files": {}})");
  ASSERT_EQ(::mkfifo((outside() / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* kind;
    std::function<void(const fs::path&)> make;
    const char* reason;
    bool moved;  // moved aside as it lies, else copied beside
  };
  const auto text = [](const char* t) { return [t](const fs::path& p) { test::write_file(p, t); }; };
  const Case cases[] = {
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is a pipe, not a regular file", true},
      {"link to a pipe", [&](const fs::path& p) { fs::create_symlink(outside() / "fifo", p); },
       "it is a pipe, not a regular file", true},
      {"link to a device", [&](const fs::path& p) { fs::create_symlink(zero, p); }, "it is a device, not a regular file", true},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "it is a folder, not a regular file", true},
      {"link into a gone folder", [&](const fs::path& p) { fs::create_symlink(outside() / "gone" / "x.json", p); },
       "it is a link into a folder that does not exist", true},
      {"link to a record elsewhere", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); },
       "it is a link, not a regular file", true},
      {"cut JSON", text(R"({"version": 1, "files": {"clip.mov": {"out)"), "not valid JSON", true},
      {"a number where a list stands", text(R"({"version": 1, "files": {"clip.mov": {"overrides": {"crop": 5}}}})"),
       "the value of \"crop\" cannot be used", false},
      {"a list where an object stands", text(R"({"version": 1, "files": {"clip.mov": [1, 2]}})"),
       "the value of \"clip.mov\" cannot be used", false},
      {"a text where a number stands", text(R"({"version": 1, "files": {"clip.mov": {"overrides": {"speed": "fast"}}}})"),
       "the value of \"speed\" cannot be used", false},
      {"a text where a truth stands", text(R"({"version": 1, "files": {"gone.mov": {"overrides": {"hflip": "no"}}}})"),
       "the value of \"hflip\" cannot be used", false},
  };
  const std::string fifo_before = qor::test::stat_line(outside() / "fifo");
  const std::string zero_before = qor::test::stat_line(zero);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path source = dir_.path() / ("source-" + std::to_string(++n));
    fs::create_directories(source);
    fs::copy_file(clip, source / "clip.mov");
    const fs::path record = source / ".qorconvert.json";
    c.make(record);
    const std::string before = qor::test::stat_line(record);
    const std::optional<std::string> bytes = fs::is_regular_file(fs::symlink_status(record)) ? test::read_file(record)
                                                                                          : std::nullopt;
    test::write_file(settings("qorconvert_config.json"), R"({"source": ")" + source.string() + R"("})");
    auto child = start("qorconvert");
    ASSERT_TRUE(child->started()) << child->error();
    const std::string name = app_name();
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(test::wait_until([&] { return interp_->call({"send", name, "winfo ismapped ."}) == "1"; }, 60s));
    const std::string line = "Scan complete\n" + notice(".qorconvert.json", c.reason);
    for (int scan = 0; scan < 2; ++scan) {
      interp_->call({"send", name, ".outer.bot.status configure -text {}"});
      click_text(name, "\u27f3  Scan");
      std::string shown;
      EXPECT_TRUE(test::wait_until(
          [&] {
            shown = interp_->call({"send", name, ".outer.bot.status cget -text"});
            return shown.starts_with("Scan complete");
          },
          60s));
      // Moved aside, it is gone from the name by the second scan; copied, it is told again.
      EXPECT_EQ(shown, scan == 0 || !c.moved ? line : std::string("Scan complete")) << "scan " << scan;
    }
    interp_->call({"send", name, "after idle {eval [wm protocol . WM_DELETE_WINDOW]}"});
    const platform::ProcessResult r = child->wait();
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
    std::vector<std::string> copies;
    for (const auto& e : fs::directory_iterator(source))
      if (e.path().filename().string().starts_with(".qorconvert.json.bad")) copies.push_back(e.path().filename());
    EXPECT_EQ(copies, std::vector<std::string>{".qorconvert.json.bad"});
    const fs::path bad = source / ".qorconvert.json.bad";
    if (c.moved) {
      EXPECT_EQ(qor::test::stat_line(bad), before) << "kept aside as it lay";
    } else {
      EXPECT_EQ(test::read_file(bad), bytes);
    }
    EXPECT_TRUE(json_object(record));
    EXPECT_FALSE(fs::is_symlink(record));
  }
  EXPECT_EQ(qor::test::stat_line(outside() / "fifo"), fifo_before);
  EXPECT_EQ(qor::test::stat_line(zero), zero_before);
  EXPECT_EQ(test::read_file(elsewhere), R"({"version": 1, "files": {}})");
  EXPECT_FALSE(fs::exists(outside() / "gone"));
}

// The pixel map's state as the tool wrote it, with one setting of the project made a value of another
// kind (as a hand edit or another program leaves it): the start reads the rest, gives that setting its
// default, keeps the file as it was beside and says which setting; the close writes a new state.
TEST_F(StartFilesProgramTest, ThePixelMapCopiesAStateWithASettingOfTheWrongKind) {
  const fs::path state = settings("qorpixelmap_state.json");
  start_expect_and_close("qorpixelmap", {}, ".");
  const std::string written = *test::read_file(state);
  struct Case {
    const char* edit;  // Python, on the project's first pixelmap `pm`
    const char* setting;
  };
  const Case cases[] = {
      {"pm['name'] = ['Keep', 'me']", "name"},
      {"pm['pattern_mode'] = 5", "pattern_mode"},
      {"pm['show_grid'] = 'false'", "show_grid"},
      {"pm['logo_path'] = {'path': '/logo.png'}", "logo_path"},
      {"pm['id'] = 7", "id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    test::write_file(state, written);
    test::python(std::string("import json, sys\nd = json.load(open(sys.argv[1]))\n"
                             "pm = d['project']['canvases'][0]['pixelmaps'][0]\n") +
                     c.edit + "\njson.dump(d, open(sys.argv[1], 'w'), indent=2)",
                 {state.string()});
    const std::string edited = *test::read_file(state);
    start_expect_and_close(
        "qorpixelmap", {notice("qorpixelmap_state.json", "the value of \"" + std::string(c.setting) + "\" cannot be used")},
        ".start_notice.text");
    EXPECT_EQ(test::read_file(state.string() + ".bad"), edited);
    EXPECT_TRUE(json_object(state));
    fs::remove(state.string() + ".bad");
  }
}

// QOR Sync's last.json with a value it cannot use is copied as the window starts; the copy taken away
// while the window is open, the close makes it again before it writes the file anew, byte for byte
// what the start read.
TEST_F(StartFilesProgramTest, QorSyncsCloseKeepsTheCopyOfALastJsonItCouldNotUse) {
  const fs::path last = appdata() / "QOR Sync" / "last.json";
  const std::string stored = R"({"mode": "update", "pairs": 5, "excludes": ["*.tmp"]})";
  test::write_file(last, stored);
  auto child = start("qorsync");
  ASSERT_TRUE(child->started()) << child->error();
  const std::string name = app_name();
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(test::wait_until([&] { return interp_->call({"send", name, "winfo ismapped ."}) == "1"; }, 60s));
  ASSERT_EQ(test::read_file(last.string() + ".bad"), stored);
  fs::remove(last.string() + ".bad");
  interp_->call({"send", name, "after idle {eval [wm protocol . WM_DELETE_WINDOW]}"});
  const platform::ProcessResult r = child->wait();
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  EXPECT_EQ(test::read_file(last.string() + ".bad"), stored);
  EXPECT_TRUE(json_object(last));
  EXPECT_NE(test::read_file(last), stored);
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
