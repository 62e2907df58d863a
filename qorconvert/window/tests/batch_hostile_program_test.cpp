// Sources that end early and a disk that fills, in the real program as a user meets them: its main on
// a display of the test's own, real clicks, 4 jobs chosen from the PARALLEL list, the output folder on
// a small disk of the test's own (testing/small_disk.h). The folder holds whole H.264 clips, MP4, MOV
// and MKV clips cut in half, an audio-only M4A and WAV cut in half, a clip without a single frame and
// a clip whose header promises 90 frames and holds none. Three batches:
//   1. room for everything: each cut clip is an Error that gives the frames it wrote of those its
//      header promised (its output stays), the clip without frames an Error, the rest "Converted";
//   2. the outputs emptied and the disk filled to a little more than one output: some clips are
//      written, the others fail with their output's name and "the disk is full", nothing half-written
//      is left;
//   3. every file chosen and converted again, the disk full: each fails the same way and the output
//      of the earlier batch stays byte for byte.
// After each batch the output record, read by Python's json, names exactly the outputs on disk.
// Frames and lengths are measured with ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/program_window.h"
#include "testing/private_display.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"
#include "text/numbers.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProgramWindow;

const std::vector<std::string> kGood = {"good0.mp4", "good1.mp4", "good2.mp4", "good3.mp4"};
const std::vector<std::string> kCutPictures = {"cutmp4.mp4", "cutmov.mov", "cutmkv.mkv"};
constexpr int kFiles = 11;

double seconds_of(const fs::path& file) {
  const platform::ProcessResult r = testing::run(
      {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file.string()});
  return r.out.empty() ? -1 : std::stod(r.out);
}

long long frames_of(const fs::path& file) {
  const std::string n = testing::stream_info(file, "v")["nb_read_frames"];
  return n.empty() ? -1 : std::stoll(n);
}

std::vector<std::string> names_in(const fs::path& dir, bool hidden) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(".") == hidden) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string done_line(int converted, int errors) {
  return "Done  \u00b7  " + std::to_string(converted) + "\u00a0converted  \u00b7  0\u00a0copied  \u00b7  0\u00a0skipped  "
         "\u00b7  " + std::to_string(errors) + "\u00a0errors  \u00b7  0\u00a0manual";
}

class HostileBatch : public ::testing::Test {
 protected:
  // The disk first: no child process may start before it (the display is one).
  HostileBatch() : disk_(dir_.path() / "disk", 5u << 20) {}

  void SetUp() override {
    ASSERT_TRUE(disk_.ready()) << disk_.why_not();
    ASSERT_TRUE(display().ok()) << "Xvfb did not start";
    fs::create_directories(src_);
    fs::create_directories(out_);
    const auto clip = [&](const std::string& name, std::vector<std::string> codec) {
      std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=50", "-f", "lavfi", "-i",
                                    "sine=r=48000", "-frames:v", "90", "-t", "1.8"};
      a.insert(a.end(), codec.begin(), codec.end());
      a.push_back((src_ / name).string());
      testing::ffmpeg(a);
    };
    const auto keep = [&](const std::string& name, std::size_t bytes) {
      const std::string b = testing::read_all(src_ / name);
      testing::write_all(src_ / name, b.substr(0, bytes));
    };
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"};
    for (const std::string& g : kGood)
      clip(g, h264);
    // The index first, so that the header still promises the whole clip.
    std::vector<std::string> indexed = h264;
    indexed.insert(indexed.end(), {"-movflags", "+faststart"});
    clip("cutmp4.mp4", indexed);
    clip("cutmov.mov", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", "-movflags", "+faststart"});
    clip("cutmkv.mkv", h264);
    clip("hollow.mp4", indexed);
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=r=48000:d=1.8", "-c:a", "aac", "-movflags", "+faststart",
                     (src_ / "cutm4a.m4a").string()});
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=r=48000:d=3", "-c:a", "pcm_s16le", (src_ / "cutwav.wav").string()});
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=50", "-frames:v", "0", "-c:v", "libx264",
                     (src_ / "noframes.mp4").string()});
    for (const char* name : {"cutmp4.mp4", "cutmov.mov", "cutmkv.mkv", "cutm4a.m4a", "cutwav.wav"})
      keep(name, fs::file_size(src_ / name) / 2);
    // The header of 90 frames and nothing of them.
    const std::string hollow = testing::read_all(src_ / "hollow.mp4");
    keep("hollow.mp4", hollow.find("mdat") + 20);
    // What the headers promise, as ffprobe reads them: frames at 50 a second, seconds of sound.
    for (const std::string& c : kCutPictures)
      promised_frames_[c] = std::llround(seconds_of(src_ / c) * 50);
    promised_seconds_ = seconds_of(src_ / "cutm4a.m4a");
    ASSERT_GT(promised_seconds_, 1.7);
  }

  static const qor::test::PrivateDisplay& display() { return qor::test::PrivateDisplay::get(96, "1920x1080x24"); }
  ProgramWindow& w() { return *window_; }
  void start() {
    window_ = std::make_unique<ProgramWindow>(display(), dir_.path());
    ASSERT_TRUE(window_->up()) << window_->walker().error();
    window_->set_folders(src_, out_);
  }
  void scan_and_convert() {
    ASSERT_TRUE(w().scan());
    ASSERT_TRUE(qor::test::poll([&] { return w().scanned(); }, 60s)) << w().line();
    ASSERT_EQ(w().choose(".parallel.cb", "4"), "4");
    ASSERT_TRUE(w().convert());
    ASSERT_TRUE(qor::test::poll([&] { return w().batch_ended(); }, 240s)) << w().line();
  }
  // Every output on disk is in the record, and nothing half-written is left beside them. The record
  // names no output that is not there but those of the first batch that the test deleted and that
  // were not written again: an entry says where its file's output was written, and carries the file's
  // own settings.
  void expect_record_matches_disk() {
    std::vector<std::string> gone;
    for (const auto& [name, output] : outputs_)
      if (!fs::exists(out_ / output)) gone.push_back(output);
    std::sort(gone.begin(), gone.end());
    std::string listed;
    for (const std::string& g : gone)
      listed += (listed.empty() ? "" : " ") + g;
    EXPECT_EQ(test::record_against_disk(src_, out_), "\n" + listed + "\n\n");
  }
  // The reason of a clip that ends early gives what its output holds of what its header promised:
  // frames as ffprobe counts them, or the seconds of sound within the length of one of its packets.
  void expect_ends_early(const std::string& name, const std::string& reason) {
    const fs::path out = out_ / outputs_.at(name);
    if (name != "cutm4a.m4a") {
      EXPECT_EQ(reason, std::to_string(frames_of(out)) + " of " + std::to_string(promised_frames_.at(name)) +
                            " frames: the source ends early");
      return;
    }
    const std::string tail = " of " + text::format_fixed(promised_seconds_, 2) + " s: the source ends early";
    ASSERT_TRUE(reason.ends_with(tail)) << reason;
    EXPECT_NEAR(std::stod(reason.substr(0, reason.size() - tail.size())), seconds_of(out), 0.05) << reason;
  }
  std::string disk_full(const std::string& name) {
    return "Cannot write " + (out_ / outputs_.at(name)).string() + ": the disk is full (No space left on device)";
  }

  qor::test::TempDir dir_;
  qor::test::SmallDisk disk_;
  const fs::path src_ = dir_.path() / "shoot", out_ = dir_.path() / "disk" / "delivery";
  std::map<std::string, long long> promised_frames_;
  double promised_seconds_ = 0;
  std::map<std::string, std::string> outputs_;  // each file's output name, as the first batch recorded it
  std::unique_ptr<ProgramWindow> window_;
};

TEST_F(HostileBatch, EveryRowTellsWhatBecameOfItsFileAndTheRecordMatchesTheDisk) {
  start();

  // 1. Room for every output.
  {
    SCOPED_TRACE("room for everything");
    scan_and_convert();
    EXPECT_EQ(w().line(), done_line(5, kFiles - 5));
    outputs_ = test::recorded_outputs(src_);
    // Every file but the two that give nothing has an output on disk and in the record.
    EXPECT_EQ(outputs_.size(), static_cast<std::size_t>(kFiles - 2));
    EXPECT_FALSE(outputs_.count("noframes.mp4"));
    EXPECT_FALSE(outputs_.count("hollow.mp4"));
    std::map<std::string, std::string> shown;
    for (const test::ShownRow& r : w().rows())
      shown[r.name] = r.status;
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kFiles));
    for (const std::string& g : kGood) {
      EXPECT_EQ(shown[g], "Converted") << g;
      EXPECT_EQ(frames_of(out_ / outputs_.at(g)), 90) << g;
    }
    // The cut WAV's own header gives the length that is there: all of it converts.
    EXPECT_EQ(shown["cutwav.wav"], "Converted");
    EXPECT_NEAR(seconds_of(out_ / outputs_.at("cutwav.wav")), seconds_of(src_ / "cutwav.wav"), 0.05);
    const std::map<std::string, std::string> why = w().attention_errors();
    std::vector<std::string> failed = {"hollow.mp4", "noframes.mp4", "cutm4a.m4a"};
    failed.insert(failed.end(), kCutPictures.begin(), kCutPictures.end());
    std::sort(failed.begin(), failed.end());
    std::vector<std::string> listed;
    for (const auto& [name, reason] : why)
      listed.push_back(name);
    EXPECT_EQ(listed, failed);
    // The encoder's words without its "[name @ 0x...]" context.
    for (const auto& [name, reason] : why)
      EXPECT_EQ(reason.find(" @ 0x"), std::string::npos) << name << ": " << reason;
    for (const std::string c : {"cutmp4.mp4", "cutmov.mov", "cutmkv.mkv", "cutm4a.m4a"}) {
      EXPECT_EQ(shown[c], "Error") << c;
      expect_ends_early(c, why.count(c) ? why.at(c) : "");
    }
    for (const std::string& c : kCutPictures) {
      const long long written = frames_of(out_ / outputs_.at(c));
      EXPECT_GT(written, 0) << c;
      EXPECT_LT(written, promised_frames_.at(c) * 9 / 10) << c;
    }
    EXPECT_EQ(why.count("noframes.mp4") ? why.at("noframes.mp4") : "", "Output file #0 does not contain any stream");
    EXPECT_NE((why.count("hollow.mp4") ? why.at("hollow.mp4") : "").find("partial file"), std::string::npos)
        << why.at("hollow.mp4");
    EXPECT_EQ(shown["noframes.mp4"], "Error");
    EXPECT_EQ(shown["hollow.mp4"], "Error");
    expect_record_matches_disk();
  }

  // 2. The outputs emptied, the disk left with room for the outputs of every file but the whole
  // clips, and for one and a half of those: it fills while four encoders write them.
  std::size_t room = 0, good = 0;
  for (const auto& [name, output] : outputs_) {
    const std::size_t size = fs::file_size(out_ / output);
    if (name.starts_with("good")) good = std::max(good, size);
    else room += size;
  }
  room += good * 3 / 2;
  for (const std::string& n : names_in(out_, false))
    fs::remove(out_ / n);
  ASSERT_GT(disk_.fill(room), 0u);
  {
    SCOPED_TRACE("the disk fills during the batch");
    scan_and_convert();
    const std::map<std::string, std::string> why = w().attention_errors();
    const std::map<std::string, std::string> now = test::recorded_outputs(src_);
    int converted = 0, full = 0, written = 0;
    for (const test::ShownRow& r : w().rows()) {
      SCOPED_TRACE(r.name);
      const std::string reason = why.count(r.name) ? why.at(r.name) : "";
      if (r.name == "noframes.mp4" || r.name == "hollow.mp4") {
        EXPECT_EQ(r.status, "Error");
        continue;
      }
      const fs::path out = out_ / outputs_.at(r.name);
      written += fs::exists(out);
      if (r.status == "Converted") {
        ++converted;
        EXPECT_EQ(reason, "");
        EXPECT_EQ(now.count(r.name) ? now.at(r.name) : "", outputs_.at(r.name));
        if (r.name.starts_with("good")) EXPECT_EQ(frames_of(out), 90);
      } else if (reason == disk_full(r.name)) {
        ++full;
        EXPECT_EQ(r.status, "Error");
        EXPECT_FALSE(fs::exists(out));
      } else {
        // A cut clip that found room: it says what it wrote.
        EXPECT_EQ(r.status, "Error");
        expect_ends_early(r.name, reason);
      }
    }
    EXPECT_GT(written, 0);
    EXPECT_GT(full, 0);
    ASSERT_GT(converted, 0);
    EXPECT_EQ(w().line(), done_line(converted, kFiles - converted));
    EXPECT_EQ(names_in(out_, true), std::vector<std::string>{});
    expect_record_matches_disk();
  }

  // 3. Everything chosen and converted again onto the full disk: the older outputs stay.
  std::map<std::string, std::string> before;
  for (const std::string& n : names_in(out_, false))
    before[n] = testing::read_all(out_ / n);
  ASSERT_FALSE(before.empty());
  disk_.fill(0);
  {
    SCOPED_TRACE("converted again onto a full disk");
    std::map<std::string, std::string> was;
    for (const test::ShownRow& r : w().rows())
      was[r.name] = r.status;
    ASSERT_TRUE(w().walker().click(w().walker().first_row(".")));
    ASSERT_TRUE(w().walker().key("ctrl+a"));
    ASSERT_TRUE(w().click("\u25b6  Selected"));
    const auto box = w().answer_box("Yes");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->first, "Re-convert?");
    ASSERT_TRUE(qor::test::poll([&] { return w().batch_ended(); }, 240s)) << w().line();
    EXPECT_EQ(w().line(), done_line(0, kFiles));
    const std::map<std::string, std::string> why = w().attention_errors();
    for (const test::ShownRow& r : w().rows()) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(r.status, "Error");
      if (was[r.name] == "Converted") EXPECT_EQ(why.count(r.name) ? why.at(r.name) : "", disk_full(r.name));
    }
    for (const auto& [name, bytes] : before)
      EXPECT_TRUE(testing::read_all(out_ / name) == bytes) << name << " changed";
    EXPECT_EQ(names_in(out_, false).size(), before.size());
    EXPECT_EQ(names_in(out_, true), std::vector<std::string>{});
    expect_record_matches_disk();
  }
}

}  // namespace
}  // namespace qorconvert
