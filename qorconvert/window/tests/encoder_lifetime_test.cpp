// The real programs killed outright (kill -9) in the middle of an encode: the converter during a
// batch, the generator during a render. Their ffmpeg goes with them.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "tk/tk.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parent pid and state letter of a process, from /proc; empty when it is gone.
std::pair<int, std::string> parent_and_state(int pid) {
  // Read with a reader that gives an empty result, not an exception, when the process ends meanwhile.
  const std::string stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {0, ""};
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  int ppid = 0;
  rest >> state >> ppid;
  return {ppid, state};
}

bool ended(int pid) {
  const auto [ppid, state] = parent_and_state(pid);
  return state.empty() || state == "Z";
}

// The ffmpeg children of `parent` (by the executable they run) whose command line holds `marker`:
// the encode, not the short runs the programs make besides (encoder lists, thumbnails).
std::vector<int> ffmpeg_children(int parent, const std::string& marker) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    const auto [ppid, state] = parent_and_state(pid);
    if (ppid != parent || state.empty() || state == "Z") continue;
    if (fs::read_symlink(e.path() / "exe", ec).filename() != "ffmpeg") continue;
    const std::string cmdline = platform::read_file(e.path() / "cmdline").value_or("");
    if (cmdline.find(marker) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Finds the round button under the window whose drawn text holds `label` (and whose path holds
// `where`) and clicks it, in the program's own interpreter through Tk's send. A notebook page whose
// path holds `where` is brought to the front first, as a user opens it (the generator builds a
// page when it is first shown).
const char* const kClickScript = R"tcl(
proc qor_show {w where} {
  if {[winfo class $w] eq "TNotebook"} {
    foreach t [$w tabs] {
      if {[string first $where $t] >= 0 && [$w select] ne $t} { $w select $t; update }
    }
  }
  foreach c [winfo children $w] { qor_show $c $where }
}
proc qor_find {w label where} {
  set out {}
  if {[winfo class $w] eq "Canvas"} {
    foreach item [$w find all] {
      if {[$w type $item] eq "text" && [string first $label [$w itemcget $item -text]] >= 0
          && [string first $where $w] >= 0} { lappend out $w }
    }
  }
  foreach c [winfo children $w] { lappend out {*}[qor_find $c $label $where] }
  return $out
}
proc qor_rows {w} {
  set n 0
  if {[winfo class $w] eq "Treeview"} { incr n [llength [$w children {}]] }
  foreach c [winfo children $w] { incr n [qor_rows $c] }
  return $n
}
proc qor_click {label where} {
  qor_show . $where
  set found [qor_find . $label $where]
  if {[llength $found] != 1} { return "found: $found" }
  event generate [lindex $found 0] <Button-1> -x 5 -y 5
  return clicked
}
)tcl";

class EncoderLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    fs::create_directories(dir_.path() / "appdata");
    fs::create_directories(dir_.path() / "home" / "Desktop");
    interp_ = std::make_unique<tk::Interp>();
  }

  std::unique_ptr<platform::ChildProcess> start(const std::string& program, std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.argv = {(platform::program_dir() / ".." / program / program).string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = dir_.path();
    spec.env_set = {{"APPDATA", (dir_.path() / "appdata").string()},
                    {"HOME", (dir_.path() / "home").string()},
                    {"QORCONVERT_SI_PORT", std::to_string(test::free_port())}};
    spec.timeout = 120s;
    return std::make_unique<platform::ChildProcess>(spec);
  }

  // The Tk application name of the program on this display (the only one besides ours).
  std::string app_name() {
    std::string name;
    const std::string self = interp_->call({"tk", "appname"});
    test::wait_until([&] {
      for (const std::string& n : interp_->call_list({"winfo", "interps"}))
        if (n != self) name = n;
      return !name.empty();
    }, 60s);
    return name;
  }

  // Clicks the button, waits for the encoder, kills the program outright, and expects the encoder
  // to be gone.
  // With `listed`, the click waits until the window's list holds a row: a Convert pressed before
  // the file given on the command line is listed opens the modal "No Files" box instead.
  void click_then_kill(platform::ChildProcess& program, const std::string& label, const std::string& where,
                       const std::string& marker, bool listed = false) {
    ASSERT_TRUE(program.started()) << program.error();
    const std::string name = app_name();
    ASSERT_FALSE(name.empty()) << "the program did not come up";
    interp_->call({"send", name, kClickScript});
    if (listed) {
      ASSERT_TRUE(test::wait_until([&] { return interp_->call({"send", name, "qor_rows ."}) != "0"; }, 90s))
          << "the file was never listed";
    }
    // The window takes its start-up steps first, and a click before they end does nothing: clicked
    // again until an encoder runs.
    std::string answer;
    std::vector<int> encoders;
    ASSERT_TRUE(test::wait_until([&] {
      answer = interp_->call({"send", name, tk::Obj::list({"qor_click", label, where})});
      return answer == "clicked" &&
             test::wait_until([&] { return !(encoders = ffmpeg_children(program.pid(), marker)).empty(); }, 3s);
    }, 90s)) << answer;
    // Caught in the middle of its encode.
    for (int e : encoders)
      ASSERT_FALSE(ended(e));
    program.kill();
    const platform::ProcessResult r = program.wait();
    EXPECT_EQ(r.exit_code, -SIGKILL);
    for (int e : encoders) {
      EXPECT_TRUE(test::wait_until([&] { return ended(e); }, 3s)) << "ffmpeg " << e << " outlived its program";
      if (!ended(e)) ::kill(e, SIGKILL);
    }
  }

  qor::test::TempDir dir_;
  std::unique_ptr<tk::Interp> interp_;
};

TEST_F(EncoderLifetimeTest, ConverterKilledMidBatchTakesItsEncoderWithIt) {
  // Long enough at 50 fps that the encode is still running when the program is killed.
  const fs::path clip = dir_.path() / "clip.mov";
  ASSERT_EQ(platform::run_process({{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=66x50:rate=50", "-t", "120", "-c:v", "mpeg4", "-q:v", "8",
                                    clip.string()}})
                .exit_code,
            0);
  auto program = start("qorconvert", {clip.string()});
  click_then_kill(*program, "Convert", ".convert", "-progress", true);
}

TEST_F(EncoderLifetimeTest, GeneratorKilledMidRenderTakesItsEncoderWithIt) {
  // The A/V sync clip: a minute at full HD.
  auto program = start("qorgenerator", {});
  click_then_kill(*program, "Generate Now", "avsync", "aevalsrc");
}

// A batch of three files, one at a time, killed outright while the third is encoding: the output
// record, read by Python's json, holds the two finished clips with their outputs.
TEST_F(EncoderLifetimeTest, ConverterKilledAfterItsSecondFileKeepsTheirRecord) {
  const fs::path src = dir_.path() / "src", out = dir_.path() / "out";
  fs::create_directories(src);
  fs::create_directories(out);
  for (const auto& [name, seconds] : {std::pair<std::string, std::string>{"a.mov", "0.2"}, {"b.mov", "0.2"},
                                      {"c.mov", "120"}})
    ASSERT_EQ(platform::run_process({{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=66x50:rate=50", "-t", seconds, "-c:v", "mpeg4", "-q:v",
                                      "8", (src / name).string()}})
                  .exit_code,
              0);
  fs::create_directories(dir_.path() / "appdata" / "QOR Convert");
  const std::string config = test::python(
      "import json, sys\nprint(json.dumps({'source': sys.argv[1], 'output': sys.argv[2], 'jobs': '1'}))",
      {src.string(), out.string()});
  ASSERT_TRUE(platform::atomic_write_file(dir_.path() / "appdata" / "QOR Convert" / "qorconvert_config.json",
                                          config));
  auto program = start("qorconvert", {});
  ASSERT_TRUE(program->started()) << program->error();
  const std::string name = app_name();
  ASSERT_FALSE(name.empty()) << "the program did not come up";
  interp_->call({"send", name, kClickScript});
  // The rows of the file list that are files (leaves), counted in the program's own interpreter.
  interp_->call({"send", name, R"tcl(
proc qor_leaves {t item} {
  set kids [$t children $item]
  if {$item ne {} && [llength $kids] == 0} { return 1 }
  set n 0
  foreach k $kids { incr n [qor_leaves $t $k] }
  return $n
}
proc qor_rows {w} {
  set n 0
  if {[winfo class $w] eq "Treeview"} { incr n [qor_leaves $w {}] }
  foreach c [winfo children $w] { incr n [qor_rows $c] }
  return $n
}
)tcl"});
  const fs::path record = src / ".qorconvert.json";
  const auto finished = [&] {
    if (!fs::exists(record)) return std::string();
    return test::python(R"(
import json, sys
files = json.load(open(sys.argv[1], encoding="utf-8"))["files"]
print(",".join(k + "=" + v.get("output", "") for k, v in sorted(files.items()) if v.get("output")))
)",
                        {record.string()});
  };
  // Scanned, then converted; clicked again until each step has taken (the start-up steps first).
  std::string answer;
  ASSERT_TRUE(test::wait_until([&] {
    answer = interp_->call({"send", name, tk::Obj::list({"qor_click", "Scan", ".scan"})});
    return answer == "clicked" &&
           test::wait_until([&] { return interp_->call({"send", name, "qor_rows ."}) == "3"; }, 5s);
  }, 90s)) << answer;
  std::vector<int> encoders;
  ASSERT_TRUE(test::wait_until([&] {
    answer = interp_->call({"send", name, tk::Obj::list({"qor_click", "Convert", ".convert"})});
    return answer == "clicked" &&
           test::wait_until([&] { return !(encoders = ffmpeg_children(program->pid(), "c.qorpart")).empty(); }, 5s);
  }, 90s)) << answer;
  // The third file is encoding; the first two are in the record already.
  EXPECT_TRUE(test::wait_until([&] { return finished() == "a.mov=a.mov,b.mov=b.mov\n"; }, 30s)) << finished();
  for (int e : encoders)
    ASSERT_FALSE(ended(e));
  program->kill();
  EXPECT_EQ(program->wait().exit_code, -SIGKILL);
  EXPECT_EQ(finished(), "a.mov=a.mov,b.mov=b.mov\n");
  EXPECT_TRUE(fs::exists(out / "a.mov"));
  EXPECT_TRUE(fs::exists(out / "b.mov"));
  for (int e : encoders)
    if (!test::wait_until([&] { return ended(e); }, 3s)) ::kill(e, SIGKILL);
}

}  // namespace
}  // namespace qorconvert
