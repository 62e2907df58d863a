// The four programs started as a user starts them, whose settings cannot be saved: their settings
// folder on a full disk (a tmpfs of the test's own, filled before the program starts), or removed
// while the program runs. A save asked for by a button says "<file> could not be saved (<reason>)"
// on the status line, and the close says it in one box before the window goes; nothing is written
// and nothing is left behind. The buttons and the box are pressed with the pointer; what the window
// shows is read from the program's own interpreter through Tk's send.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "qorconvert/tests/media_clips.h"
#include "qorconvert/tests/test_support.h"
#include "testing/private_display.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"
#include "tk/tk.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Looks inside the program: the first viewable widget showing `text` (a drawn button's canvas by the
// text item it shows; or of class `text` with -class), the centre of a widget on the screen, and the
// texts that hold a part.
const char* const kLookScript = R"tcl(
proc qor_find {w text {by -text}} {
  if {$by eq "-class"} {
    if {[winfo class $w] eq $text && [winfo viewable $w]} { return $w }
  } elseif {![catch {$w cget -text} t] && $t eq $text && [winfo viewable $w]} {
    return $w
  } elseif {[winfo class $w] eq "Canvas" && [winfo viewable $w]} {
    # A drawn button: its label is a text item of its own canvas.
    foreach item [$w find all] {
      if {[$w type $item] eq "text" && [$w itemcget $item -text] eq $text} { return $w }
    }
  }
  foreach c [winfo children $w] {
    set f [qor_find $c $text $by]
    if {$f ne ""} { return $f }
  }
  return ""
}
proc qor_centre {w} {
  list [expr {[winfo rootx $w] + [winfo width $w] / 2}] [expr {[winfo rooty $w] + [winfo height $w] / 2}]
}
proc qor_saying {w part} {
  set out {}
  if {![catch {$w cget -text} t] && [string first $part $t] >= 0} { lappend out $t }
  foreach c [winfo children $w] { lappend out {*}[qor_saying $c $part] }
  return $out
}
)tcl";

// What one program saves, and the button that asks for a save before the close (none: the close
// is its only save).
struct Program {
  const char* name;
  const char* title;                     // its boxes' title
  const char* folder;                    // its settings folder under APPDATA
  std::vector<std::string> files;        // what it keeps there, as they lie before the start
  const char* button;                    // the button that saves, or nullptr
  const char* asks_name;                 // the name typed into the dialog the button opens, or nullptr
  std::vector<std::string> button_says;  // the status line after it: the files that could not be saved
  std::vector<std::string> close_says;   // the close's box: the files that could not be saved
};

const Program kPrograms[] = {
    {"qorconvert",
     "QOR Convert",
     "QOR Convert",
     {"qorconvert_config.json"},
     "Copy if already this codec (no re-encode)",
     nullptr,
     {"qorconvert_config.json"},
     {"qorconvert_config.json"}},
    {"qorsync",
     "QOR Sync",
     "QOR Sync",
     {"last.json", "profiles.json"},
     "Save",
     "Show A",
     {"profiles.json"},
     {"last.json", "profiles.json"}},
    {"qorgenerator",
     "QOR Generator",
     "QOR Convert",
     {"qorgenerator_state.json"},
     nullptr,
     nullptr,
     {},
     {"qorgenerator_state.json"}},
    {"qorpixelmap", "QOR Pixelmap", "QOR Convert", {}, nullptr, nullptr, {}, {"qorpixelmap_state.json"}},
};

// Sound contents of the files a program finds at its start.
std::string stored(const std::string& file) {
  if (file == "qorconvert_config.json") return R"({"codec": "hap_q", "copy_match": true})";
  if (file == "last.json") return R"({"mode": "update", "pairs": [], "excludes": ["*.tmp"]})";
  if (file == "profiles.json") return R"({"current": "", "geometry": "", "profiles": []})";
  return R"({"ltc": {"ltc_start": "02:00:00:00"}})";
}

std::string lines_of(const std::vector<std::string>& files, const std::string& reason) {
  std::string out;
  for (const std::string& f : files)
    out += (out.empty() ? "" : "\n") + f + " could not be saved (" + reason + ")";
  return out;
}

// Every name below a folder with its size, one a line ("<missing>" when it is gone).
std::string listing(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return "<missing>";
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    names.push_back(fs::relative(e.path(), dir).string() + " " +
                    (e.is_regular_file() ? std::to_string(e.file_size()) : std::string("-")));
  std::sort(names.begin(), names.end());
  std::ostringstream out;
  for (const std::string& n : names)
    out << n << "\n";
  return out.str();
}

// As a case reads in a test's name and in its messages.
void PrintTo(const Program& p, std::ostream* out) {
  *out << p.name;
}

class FailedSavesProgramTest : public ::testing::TestWithParam<Program> {
 protected:
  // The settings folders under `appdata`, the program's files as they lie before its start.
  void prepare(const fs::path& appdata) {
    appdata_ = appdata;
    fs::create_directories(appdata / "QOR Convert");
    fs::create_directories(appdata / "QOR Sync");
    fs::create_directories(dir_.path() / "home");
    for (const std::string& f : GetParam().files)
      test::write_file(folder() / f, stored(f));
  }
  fs::path folder() const { return appdata_ / GetParam().folder; }

  // Starts the program on a display of the test's own, made now (after any disk of the test's),
  // and waits for its window on the screen.
  void start() {
    display_ = &qor::test::PrivateDisplay::get(96, "1920x1080x24");
    ASSERT_TRUE(display_->ok());
    interp_ = std::make_unique<tk::Interp>();
    platform::ProcessSpec spec;
    spec.argv = {(platform::program_dir() / ".." / GetParam().name / GetParam().name).string()};
    spec.cwd = dir_.path();
    spec.env_set = {{"APPDATA", appdata_.string()},
                    {"HOME", (dir_.path() / "home").string()},
                    {"QORCONVERT_SI_PORT", std::to_string(test::free_port())}};
    spec.timeout = 120s;
    child_ = std::make_unique<platform::ChildProcess>(spec);
    ASSERT_TRUE(child_->started()) << child_->error();
    const std::string self = interp_->call({"tk", "appname"});
    ASSERT_TRUE(test::wait_until(
        [&] {
          for (const std::string& n : interp_->call_list({"winfo", "interps"}))
            if (n != self) app_ = n;
          return !app_.empty();
        },
        60s));
    ASSERT_TRUE(test::wait_until([&] { return send("winfo ismapped .") == "1"; }, 60s));
    send(kLookScript);
  }

  std::string send(const std::string& script) {
    try {
      return interp_->call({"send", app_, script});
    } catch (const tk::Error& e) {
      return std::string("<error> ") + e.what();
    }
  }
  // Clicks a widget of the program with the pointer, once it is on the screen.
  void click(const std::string& widget) {
    ASSERT_FALSE(widget.empty());
    // Where it stands once it stands still: a dialog is placed after it maps.
    std::vector<std::string> at, was;
    ASSERT_TRUE(test::wait_until([&] {
      was = at;
      send("update idletasks");
      at = interp_->call_list({"send", app_, "qor_centre " + widget});
      return send("winfo viewable " + widget) == "1" && at == was;
    }));
    ASSERT_EQ(at.size(), 2u);
    ASSERT_TRUE(display_->xdotool({"mousemove", "--sync", at[0], at[1], "click", "1"}));
  }
  std::string find(const std::string& what, const char* by = "-text", const std::string& under = ".") {
    std::string w;
    test::wait_until([&] {
      w = send("qor_find " + under + " {" + what + "} " + by);
      return !w.empty() && w.rfind("<error>", 0) != 0;
    });
    return w;
  }
  std::vector<std::string> saying(const std::string& part) {
    return interp_->call_list({"send", app_, "qor_saying . {" + part + "}"});
  }

  // Presses the button that saves; the status line must then say what could not be saved.
  void press_the_save_button(const std::string& reason) {
    const Program& p = GetParam();
    if (!p.button) return;
    click(find(p.button));
    if (p.asks_name) type_the_name();
    std::vector<std::string> told;
    EXPECT_TRUE(test::wait_until([&] {
      told = saying("could not be saved");
      return !told.empty();
    }));
    EXPECT_EQ(told, std::vector<std::string>{lines_of(p.button_says, reason)});
    for (const std::string& t : saying("saved"))
      EXPECT_NE(t.find("could not be saved"), std::string::npos) << "nothing says it was saved: " << t;
  }
  // The name dialog that the button opened: its entry takes the typed name (the keyboard's focus
  // given to it as a window manager gives it), OK takes it.
  void type_the_name() {
    const std::string ok = find("OK");
    const std::string entry = find("Entry", "-class", send("winfo toplevel " + ok));
    click(entry);
    send("focus -force " + entry);
    ASSERT_TRUE(display_->xdotool({"type", "--delay", "20", GetParam().asks_name}));
    ASSERT_TRUE(test::wait_until([&] { return send(entry + " get") == GetParam().asks_name; }));
    click(ok);
  }

  // Asks the window to close as the window manager does; one box says what could not be saved, its
  // OK is pressed, and the program ends by itself.
  void close_and_answer_the_box(const std::string& reason) {
    send("after idle {eval [wm protocol . WM_DELETE_WINDOW]}");
    const std::string box = ".__tk__messagebox";
    ASSERT_TRUE(test::wait_until([&] { return send("winfo viewable " + box) == "1"; }, 60s))
        << GetParam().name << ": no box at the close";
    EXPECT_EQ(send(box + ".msg cget -text"), lines_of(GetParam().close_says, reason));
    EXPECT_EQ(send("wm title " + box), std::string(GetParam().title));
    click(box + ".ok");
    const platform::ProcessResult r = child_->wait();
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  }

  qor::test::TempDir dir_;
  fs::path appdata_;
  const qor::test::PrivateDisplay* display_ = nullptr;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::string app_;
};

TEST_P(FailedSavesProgramTest, OnAFullDiskEverySaveSaysSo) {
  // The disk comes before the display and the program: they must see it.
  QOR_SMALL_DISK_OR_SKIP(disk, dir_.path() / "disk", 256 * 1024);
  prepare(disk.path());
  disk.fill();
  const std::string before = listing(disk.path());
  start();
  press_the_save_button("no space left on device");
  close_and_answer_the_box("no space left on device");
  EXPECT_EQ(listing(disk.path()), before) << "nothing written, nothing left behind";
  for (const std::string& f : GetParam().files)
    EXPECT_EQ(test::read_file(folder() / f), stored(f));
}

TEST_P(FailedSavesProgramTest, WithTheSettingsFolderRemovedEverySaveSaysSo) {
  const Program& p = GetParam();
  prepare(dir_.path() / "appdata");
  start();
  fs::remove_all(folder());
  if (std::string(p.name) == "qorsync") {
    // QOR Sync makes its folder again as it saves, as its profiles file's path always has: the two
    // files are written whole, and nothing needs to be told.
    click(find(p.button));
    type_the_name();
    EXPECT_TRUE(test::wait_until([&] { return !saying("Profile \"Show A\" saved (0 pairs).").empty(); }));
    send("after idle {eval [wm protocol . WM_DELETE_WINDOW]}");
    const platform::ProcessResult r = child_->wait();
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
    for (const char* f : {"last.json", "profiles.json"})
      EXPECT_EQ(test::python("import json, sys\nprint(type(json.load(open(sys.argv[1]))).__name__, end='')",
                             {(folder() / f).string()}),
                "dict")
          << f;
    return;
  }
  press_the_save_button("no such file or directory");
  close_and_answer_the_box("no such file or directory");
  EXPECT_EQ(listing(folder()), "<missing>") << "nothing made in its place";
}

// The converter's close saves the output record of a scanned folder as well: both files that could
// not be written are told in its one box, each with its reason, and nothing is left behind.
class ConverterRecordProgramTest : public FailedSavesProgramTest {};

TEST_P(ConverterRecordProgramTest, TheCloseTellsTheOutputRecordInItsOneBox) {
  QOR_SMALL_DISK_OR_SKIP(disk, dir_.path() / "disk", 256 * 1024);
  prepare(disk.path());
  const fs::path source = disk.path() / "clips";
  fs::create_directories(source);
  ASSERT_TRUE(test::make_media(source / "clip.mov", test::join(test::video_in(), {"-c:v", "mpeg4"})));
  test::write_file(folder() / "qorconvert_config.json", "{\"source\": \"" + source.string() + "\"}");
  disk.fill();
  const std::string before = listing(disk.path());
  start();
  click(find("\u27f3  Scan"));
  EXPECT_TRUE(test::wait_until([&] { return !saying("Scan complete").empty(); }, 60s));
  send("after idle {eval [wm protocol . WM_DELETE_WINDOW]}");
  const std::string box = ".__tk__messagebox";
  ASSERT_TRUE(test::wait_until([&] { return send("winfo viewable " + box) == "1"; }, 60s)) << "no box at the close";
  EXPECT_EQ(send(box + ".msg cget -text"), "qorconvert_config.json could not be saved (no space left on device)\n"
                                           ".qorconvert.json could not be saved (no space left on device)");
  click(box + ".ok");
  const platform::ProcessResult r = child_->wait();
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  EXPECT_EQ(listing(disk.path()), before) << "nothing written, nothing left behind";
}

// The three tools opened from the converter's header, on a full disk: the converter's close closes
// each (QOR Sync, the pixel map, the generator), and each save that failed is told exactly once, in
// the box of the window it belongs to, the converter's own last: also when the close is asked for
// again while the first box waits, and when the generator's own close waits on its box as the
// converter is closed. Every box the program shows is noted by a stand-in of tk_messageBox that hands
// it on to the real one, and the box that waits (the one holding the grab) is answered with the
// pointer.
TEST_P(ConverterRecordProgramTest, TheHostsCloseTellsEachHostedToolsFailedSaveOnce) {
  QOR_SMALL_DISK_OR_SKIP(disk, dir_.path() / "disk", 256 * 1024);
  prepare(disk.path());
  disk.fill();
  const std::string full = " could not be saved (no space left on device)";
  const std::string sync = "last.json" + full + " | profiles.json" + full, pixelmap = "qorpixelmap_state.json" + full,
                    generator = "qorgenerator_state.json" + full, converter = "qorconvert_config.json" + full;
  struct Case {
    const char* how;
    const char* first_close;   // the window whose close is asked for first
    const char* second_close;  // asked for while the first box waits
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"the converter's close asked for twice", ".", ".", {sync, pixelmap, generator, converter}},
      {"the generator's close, then the converter's", "generator", ".", {generator, sync, pixelmap, converter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    app_.clear();
    start();
    std::string generator_window;
    for (const char* button : {"\u23f1  Generator", "\u25a6  Pixelmap", "\u21c4  Sync"}) {
      const std::size_t before = interp_->call_list({"send", app_, "winfo children ."}).size();
      // The tool opened before stands over the header: the main window comes forward first, as a
      // click on it would bring it.
      send("raise .; update");
      click(find(button));
      ASSERT_TRUE(test::wait_until([&] {
        return interp_->call_list({"send", app_, "winfo children ."}).size() > before &&
               send("update idletasks; winfo ismapped [lindex [winfo children .] end]") == "1";
      }, 60s)) << button;
      if (generator_window.empty()) generator_window = send("lindex [winfo children .] end");
    }
    const fs::path told = dir_.path() / "told.txt";
    fs::remove(told);
    send("rename tk_messageBox qor_real_messageBox\n"
         "proc tk_messageBox args {\n"
         "  set f [open {" + told.string() + "} a]\n"
         "  puts $f [string map {\\n { | }} [dict get $args -message]]\n"
         "  close $f\n"
         "  uplevel 1 [list qor_real_messageBox {*}$args]\n"
         "}");
    // The close runs from a timer, as a window manager's request arrives from the event loop: an
    // idle callback would also run inside the `update idletasks` of the test's next click, and a
    // close whose box waits there would hold that send, and the test, until the box is answered.
    const auto ask_close = [&](const std::string& which) {
      send("after 0 {eval [wm protocol " + (which == "." ? std::string(".") : generator_window) +
           " WM_DELETE_WINDOW]}");
    };
    ask_close(c.first_close);
    std::size_t answered = 0;
    while (answered < 10) {
      std::string box;
      const bool shown = test::wait_until([&] {
        box = send("set g [grab current]; expr {[string match *__tk__messagebox $g] ? $g : {}}");
        return box.rfind("<error>", 0) == 0 || !box.empty();
      }, 60s);
      if (!shown || box.rfind("<error>", 0) == 0) break;  // the program has gone
      if (answered == 0) ask_close(c.second_close);
      const std::string text = send(box + ".msg cget -text");
      click(box + ".ok");
      // Gone, or another window's box in its place.
      EXPECT_TRUE(test::wait_until(
          [&] { return send("grab current") != box || send(box + ".msg cget -text") != text; }))
          << "told again: " << text;
      ++answered;
    }
    const platform::ProcessResult r = child_->wait();
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(told).value_or(""));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    EXPECT_EQ(lines, c.told);
    EXPECT_EQ(answered, lines.size());
  }
}

INSTANTIATE_TEST_SUITE_P(TheConverter, ConverterRecordProgramTest, ::testing::Values(kPrograms[0]),
                         [](const ::testing::TestParamInfo<Program>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Programs, FailedSavesProgramTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& i) {
                           return std::string(i.param.name);
                         });

// A save asked for again once there is room on the disk: the failure said on the status line goes,
// what the button says of a save that succeeded is there, and the close has nothing to tell.
class SaveAgainProgramTest : public FailedSavesProgramTest {};

TEST_P(SaveAgainProgramTest, ASaveThatSucceedsTakesTheFailureBack) {
  const Program& p = GetParam();
  QOR_SMALL_DISK_OR_SKIP(disk, dir_.path() / "disk", 256 * 1024);
  prepare(disk.path());
  disk.fill();
  start();
  press_the_save_button("no space left on device");
  fs::resize_file(disk.path() / "filler", 0);
  // The same button again (the name is kept from the first press); the pointer leaves it first, so
  // that the second click is a move and a click as the first was.
  ASSERT_TRUE(display_->xdotool({"mousemove", "--sync", "1", "1"}));
  click(find(p.button));
  EXPECT_TRUE(test::wait_until([&] { return saying("could not be saved").empty(); }))
      << "still said: " << (saying("could not be saved").empty() ? "" : saying("could not be saved")[0]);
  if (std::string(p.name) == "qorsync")
    EXPECT_TRUE(test::wait_until([&] { return !saying("Profile \"Show A\" saved (0 pairs).").empty(); }));
  send("after idle {eval [wm protocol . WM_DELETE_WINDOW]}");
  const platform::ProcessResult r = child_->wait();
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  for (const std::string& f : p.files)
    EXPECT_EQ(test::python("import json, sys\nprint(type(json.load(open(sys.argv[1]))).__name__, end='')",
                           {(folder() / f).string()}),
              "dict")
        << f;
}

INSTANTIATE_TEST_SUITE_P(ProgramsWithASaveButton, SaveAgainProgramTest,
                         ::testing::Values(kPrograms[0], kPrograms[1]),
                         [](const ::testing::TestParamInfo<Program>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace qorconvert
