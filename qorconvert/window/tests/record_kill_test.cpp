// The output record of a batch that is killed: the real program, started as its main starts it, scans
// a folder of short clips and converts it with real clicks, and is killed with SIGKILL a few outputs
// into the batch, again and again at moments a seeded generator picks; then one complete run. After
// each kill, what the batch finished is in the record but for the one file whose output's rename the
// kill may have fallen just after (an entry goes in with the rename of its output), and no entry
// names an output that is not there; the complete run records the outputs it finds in place without
// an entry and converts the rest, and then every output on disk has its entry and no temporary is
// left. The record is read by Python's json.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/process.h"
#include "qorconvert/tests/program_window.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"
#include "testing/walker.h"
#include "tk/tk.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::test::Walker;

constexpr int kClips = 40;

std::size_t outputs_in(const fs::path& out) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out, ec))
    n += e.path().extension() == ".mov" && !e.path().filename().string().starts_with(".");
  return n;
}

// The program's own window: its folders set, Scan and Convert clicked.
class ProgramRun {
 public:
  ProgramRun(const qor::test::PrivateDisplay& display, const fs::path& home, const fs::path& src, const fs::path& out)
      : w_(std::make_unique<Walker>(display, "qorconvert", std::vector<std::string>{}, home)) {
    up_ = w_->wait_up("QOR Convert");
    if (!up_) return;
    w_->settle();
    for (const auto& [row, value] : {std::pair{"*.r0.ent*", src}, std::pair{"*.r1.ent*", out}}) {
      const std::string var = w_->ask(
          {"apply", tk::Obj::list({"pattern", "foreach e [::qorwalk::all .] { if {[string match $pattern $e] && "
                                              "[winfo class $e] eq \"Entry\"} { return [$e cget -textvariable] } }"}),
           row});
      w_->ask({"set", "::" + var, value.string()});
    }
  }
  bool up() const { return up_; }
  std::string line() {
    return w_->ask({"apply", tk::Obj::list({"", "foreach e [::qorwalk::all .] { if {[string match *.bot.status "
                                                "$e]} { return [$e cget -text] } }"})});
  }
  bool click(const std::string& text) {
    std::vector<qor::test::Spot> b;
    return qor::test::poll([&] { return !(b = w_->find(".", text)).empty(); }, 20s) && w_->click(b.front());
  }
  bool scan_and_convert() {
    if (!click("\u27f3  Scan")) return false;
    if (!qor::test::poll([&] { return line().starts_with("Scan complete"); }, 60s)) return false;
    return click("\u25b6   Convert");
  }
  // SIGKILL to the program and the encoders of its group.
  void kill() { w_.reset(); }

 private:
  std::unique_ptr<Walker> w_;
  bool up_ = false;
};

TEST(OutputRecord, ABatchKilledAtRandomMomentsThenRunAgainRecordsEveryOutput) {
  const qor::test::PrivateDisplay& display = qor::test::PrivateDisplay::get(96, "1920x1080x24");
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  qor::test::TempDir dir;
  const fs::path src = dir.path() / "shoot", out = dir.path() / "delivery";
  fs::create_directories(src);
  platform::ProcessSpec make;
  make.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=96x64:r=50",
               "-frames:v", "12", "-c:v", "qtrle", (src / "clip00.mov").string()};
  ASSERT_EQ(platform::run_process(make).exit_code, 0);
  for (int i = 1; i < kClips; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip%02d.mov", i);
    fs::copy_file(src / "clip00.mov", src / name);
  }
  std::mt19937 pick(20261229);
  std::uniform_int_distribution<int> more(1, 6);
  for (int kill = 0; kill < 6 && outputs_in(out) + 6 < kClips; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill + 1));
    ProgramRun run(display, dir.path(), src, out);
    ASSERT_TRUE(run.up());
    const std::size_t before = outputs_in(out);
    const std::size_t until = before + static_cast<std::size_t>(more(pick));
    ASSERT_TRUE(run.scan_and_convert());
    ASSERT_TRUE(qor::test::poll([&] { return outputs_in(out) >= until; }, 120s)) << run.line();
    run.kill();
    // At most the one output renamed the moment before its record is not in the record yet, and
    // no entry came before its output. The record against the folder: the outputs it gives no entry
    // for, the entries without their output, the hidden files.
    const std::string left = qorconvert::test::record_against_disk(src, out);
    const std::string missing = left.substr(0, left.find('\n'));
    const std::size_t count = missing.empty() ? 0 : std::count(missing.begin(), missing.end(), ' ') + 1;
    EXPECT_LE(count, 1u) << left;
    const std::string ahead = left.substr(left.find('\n') + 1);
    EXPECT_EQ(ahead.substr(0, ahead.find('\n')), "") << left;
  }
  // What a kill between an output's rename and its entry leaves, made sure of: an output in place
  // that the record does not name (the last clip's, which no run has reached).
  const fs::path stray = out / ("clip" + std::to_string(kClips - 1) + ".mov");
  ASSERT_FALSE(fs::exists(stray));
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".mov" && !e.path().filename().string().starts_with(".")) {
      fs::copy_file(e.path(), stray);
      break;
    }
  ASSERT_NE(qorconvert::test::record_against_disk(src, out).find(stray.filename().string()), std::string::npos);
  ProgramRun last(display, dir.path(), src, out);
  ASSERT_TRUE(last.up());
  ASSERT_TRUE(last.scan_and_convert());
  ASSERT_TRUE(qor::test::poll([&] { return last.line().starts_with("Done"); }, 180s)) << last.line();
  EXPECT_EQ(outputs_in(out), static_cast<std::size_t>(kClips));
  EXPECT_EQ(qorconvert::test::record_against_disk(src, out), "\n\n\n");
  last.kill();
}

}  // namespace
