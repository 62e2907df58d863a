// What the output record tells across a Scan and a restart, in the real program as a user meets it:
// its main on a display of the test's own, real clicks, its own settings (HAP, two jobs), closed
// through its window and started again. Outputs are read with ffprobe (their codecs by the fourcc
// ffmpeg gives each HAP variant), the record with Python's json.
//   - A codec change: after a HAP batch, HAP Q finds HAP's outputs not its own, in the folder list
//     after a Scan and after a restart, and in the quick list after a restart that hands it the same
//     files; Convert asks before it replaces them, keeps them when told no (and asks again at the
//     next Convert), writes HAP Q when told yes.
//   - A short output keeps its mark across a Scan and a restart; sounds that decode to nothing are
//     failures with no output, Pending after a Scan.
//   - A failed file is converted again by selecting it; one with output asks first. A short output
//     whose source is made whole is converted again by Convert after a Scan.
//   - A sound file of no readable sound fails in one line and keeps its older output across a Scan.
//   - A record the user may not read is said at the Scan (the program runs as "nobody").
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/program_window.h"
#include "qorconvert/tests/test_support.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProgramWindow;

const qor::test::PrivateDisplay& display() {
  return qor::test::PrivateDisplay::get(96, "1920x1080x24");
}

// The fourcc of the first video stream as ffprobe reads it ("Hap1" for HAP, "HapY" for HAP Q).
std::string fourcc(const fs::path& file) {
  return testing::stream_info(file, "v")["codec_tag_string"];
}

// Each entry of the record in `src` as Python's json reads it: key -> "output codec short" (the
// members an entry holds, "-" for one it lacks).
std::map<std::string, std::string> record_entries(const fs::path& src) {
  const std::string text = test::python(R"(
import json, os, sys
files = json.load(open(os.path.join(sys.argv[1], ".qorconvert.json"), encoding="utf-8"))["files"]
for k, e in sorted(files.items()):
    print(k + "\t" + " ".join(str(e.get(m, "-")) for m in ("output", "codec", "short")))
)",
                                        {src.string()});
  return test::tab_lines(text);
}

// Clicks the codec's button in the CODEC card (its label `label`, its value `value`); whether the
// codec is then the one chosen.
bool pick_codec(ProgramWindow& w, const std::string& label, const std::string& value) {
  qor::test::Walker& walker = w.walker();
  for (const qor::test::Spot& s : walker.find(".", label)) {
    if (!s.widget.ends_with(".radios." + value) || !walker.click(s)) continue;
    const std::string var = walker.ask({s.widget, "cget", "-variable"});
    return qor::test::poll([&] { return walker.ask({"set", var}) == value; }, 10s);
  }
  return false;
}

std::vector<std::string> statuses(ProgramWindow& w) {
  std::vector<std::string> out;
  for (const test::ShownRow& r : w.rows())
    out.push_back(r.status);
  return out;
}

// Each row's file name and status as the list shows them.
std::map<std::string, std::string> shown_rows(ProgramWindow& w) {
  std::map<std::string, std::string> out;
  for (const test::ShownRow& r : w.rows())
    out[r.name] = r.status;
  return out;
}

// The reason each failed file gives in the "Conversion errors" window.
std::map<std::string, std::string> error_reasons(ProgramWindow& w) {
  std::map<std::string, std::string> out;
  const std::string text = w.errors_text();
  std::string name;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    const std::string l = text.substr(at, nl - at);
    at = nl + 1;
    if (l.starts_with("    \u21b3 ")) out[name] = l.substr(std::string("    \u21b3 ").size());
    else if (!l.empty()) name = l.substr(l.find_first_not_of(' '));
  }
  return out;
}

class RecordProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display().ok()) << "Xvfb did not start";
    fs::create_directories(src_);
  }
  // The program started (with `args`, files it is handed) and, in folder mode, its folders set.
  std::unique_ptr<ProgramWindow> start(const std::vector<std::string>& args = {}, bool folders = true) {
    auto w = std::make_unique<ProgramWindow>(display(), dir_.path(), args);
    EXPECT_TRUE(w->up()) << w->walker().error();
    if (w->up() && folders) w->set_folders(src_, out_);
    return w;
  }
  void scan(ProgramWindow& w) {
    ASSERT_TRUE(w.scan());
    ASSERT_TRUE(qor::test::poll([&] { return w.scanned(); }, 60s)) << w.line();
  }
  void wait_batch(ProgramWindow& w) { ASSERT_TRUE(qor::test::poll([&] { return w.batch_ended(); }, 120s)) << w.line(); }
  void clip(const std::string& name) {
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=96x64:r=25", "-frames:v", "10", "-c:v", "qtrle",
                     (src_ / name).string()});
  }

  qor::test::TempDir dir_;
  const fs::path src_ = dir_.path() / "shoot", out_ = dir_.path() / "delivery";
};

const std::string kAsked = "2 of the 2 file(s) already have output.\n\nConvert those again as well?";

// Convert with HAP Q chosen over HAP's outputs: told no, the box that nothing was converted and the
// outputs as they were; told yes, HAP Q written over them.
void convert_over_hap(ProgramWindow& w, const std::vector<fs::path>& outputs, bool yes) {
  ASSERT_TRUE(w.convert());
  const auto box = w.answer_box(yes ? "Yes" : "No");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->first, "Re-convert?");
  EXPECT_EQ(box->second, kAsked);
  if (!yes) {
    const auto none = w.answer_box("OK");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->first, "Nothing to Convert");
    for (const fs::path& p : outputs)
      EXPECT_EQ(fourcc(p), "Hap1") << p << " was replaced";
    return;
  }
  ASSERT_TRUE(qor::test::poll([&] { return w.batch_ended(); }, 120s)) << w.line();
  EXPECT_EQ(statuses(w), (std::vector<std::string>{"Converted", "Converted"}));
  for (const fs::path& p : outputs)
    EXPECT_EQ(fourcc(p), "HapY") << p;
}

TEST_F(RecordProgram, TheFolderListKnowsAnotherCodecsOutputAfterAScanAndARestart) {
  clip("a.mov");
  clip("b.mov");
  const std::vector<fs::path> movs = {out_ / "a.mov", out_ / "b.mov"};
  {
    auto w = start();
    scan(*w);
    ASSERT_TRUE(w->convert());
    wait_batch(*w);
    EXPECT_EQ(statuses(*w), (std::vector<std::string>{"Converted", "Converted"}));
    for (const fs::path& p : movs)
      EXPECT_EQ(fourcc(p), "Hap1") << p;
    EXPECT_EQ(record_entries(src_), (std::map<std::string, std::string>{{"a.mov", "a.mov hap -"}, {"b.mov", "b.mov hap -"}}));
    // HAP Q: HAP's outputs are not its own, before a Scan and after it.
    ASSERT_TRUE(pick_codec(*w, "HAP Q", "hap_q"));
    EXPECT_TRUE(qor::test::poll([&] { return statuses(*w) == std::vector<std::string>{"Pending", "Pending"}; }, 10s));
    convert_over_hap(*w, movs, false);
    EXPECT_EQ(statuses(*w), (std::vector<std::string>{"Pending", "Pending"}));
    convert_over_hap(*w, movs, false);
    scan(*w);
    EXPECT_EQ(statuses(*w), (std::vector<std::string>{"Pending", "Pending"}));
    convert_over_hap(*w, movs, false);
    // Told no, the next Convert asks again: the outputs are still another codec's.
    EXPECT_EQ(statuses(*w), (std::vector<std::string>{"Pending", "Pending"}));
    convert_over_hap(*w, movs, false);
    ASSERT_TRUE(w->close());
  }
  {
    // Started again (HAP Q kept in its settings) and scanned: still HAP's outputs.
    auto w = start({}, false);
    scan(*w);
    EXPECT_EQ(statuses(*w), (std::vector<std::string>{"Pending", "Pending"}));
    convert_over_hap(*w, movs, true);
    EXPECT_EQ(record_entries(src_),
              (std::map<std::string, std::string>{{"a.mov", "a.mov hap_q -"}, {"b.mov", "b.mov hap_q -"}}));
    ASSERT_TRUE(w->close());
  }
  // Once more: HAP Q's outputs are its own; back on HAP they are not.
  auto w = start({}, false);
  scan(*w);
  EXPECT_EQ(statuses(*w), (std::vector<std::string>{"Skipped", "Skipped"}));
  ASSERT_TRUE(pick_codec(*w, "HAP", "hap"));
  EXPECT_TRUE(qor::test::poll([&] { return statuses(*w) == std::vector<std::string>{"Pending", "Pending"}; }, 10s));
}

TEST_F(RecordProgram, TheQuickListKnowsAnotherCodecsOutputAfterARestart) {
  clip("a.mov");
  clip("b.mov");
  const std::vector<std::string> files = {(src_ / "a.mov").string(), (src_ / "b.mov").string()};
  const fs::path converted = src_ / "Converted";
  const std::vector<fs::path> movs = {converted / "a.mov", converted / "b.mov"};
  const auto listed = [&](ProgramWindow& w) {
    ASSERT_TRUE(qor::test::poll([&] { return w.rows().size() == 2 && w.line().starts_with("Ready"); }, 60s)) << w.line();
  };
  {
    auto w = start(files, false);
    listed(*w);
    ASSERT_TRUE(w->convert());
    wait_batch(*w);
    for (const fs::path& p : movs)
      EXPECT_EQ(fourcc(p), "Hap1") << p;
    ASSERT_TRUE(pick_codec(*w, "HAP Q", "hap_q"));
    EXPECT_TRUE(qor::test::poll([&] { return statuses(*w) == std::vector<std::string>{"Pending", "Pending"}; }, 10s));
    convert_over_hap(*w, movs, false);
    ASSERT_TRUE(w->close());
  }
  {
    // The same files handed over again: their outputs say which codec wrote them.
    auto w = start(files, false);
    listed(*w);
    EXPECT_EQ(statuses(*w), (std::vector<std::string>{"Pending", "Pending"}));
    convert_over_hap(*w, movs, false);
    EXPECT_EQ(statuses(*w), (std::vector<std::string>{"Pending", "Pending"}));
    convert_over_hap(*w, movs, true);
    ASSERT_TRUE(w->close());
  }
  auto w = start(files, false);
  listed(*w);
  EXPECT_EQ(statuses(*w), (std::vector<std::string>{"Skipped", "Skipped"}));
  EXPECT_FALSE(fs::exists(src_ / ".qorconvert.json")) << "a quick list keeps no record";
}

// Sounds that decode to nothing, as Python writes them: a WAV whose data chunk is empty, one whose
// header promises a second its data does not hold, an AIFF of 0 bits a sample.
void write_soundless(const fs::path& folder) {
  test::python(R"(
import struct, sys
d = sys.argv[1]
def wav(name, data_size):
    fmt = struct.pack("<HHIIHH", 1, 1, 48000, 96000, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data_size)
    open(d + "/" + name, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
wav("nosamples.wav", 0)
wav("promised.wav", 96000)
comm = struct.pack(">hIh", 1, 4800, 0) + struct.pack(">HQ", 16383 + 15, 48000 << 48)
ssnd = struct.pack(">II", 0, 0)
body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
open(d + "/zerobits.aiff", "wb").write(b"FORM" + struct.pack(">I", len(body)) + body)
)",
               {folder.string()});
}

// The reason a soundless file of write_soundless gives: a header of 0 bits a sample says so itself.
std::string soundless_reason(const std::string& name) {
  return name == "zerobits.aiff" ? "Cannot read this file: its header gives 0 bits per sample"
                                 : "The sound decodes to nothing \u2014 nothing was converted";
}

// A clip that ends early keeps its output and its mark, in the record and across a Scan and a
// restart: it reads as the failure it was, never as converted. A sound that decodes to nothing is a
// failure with no output, whether into HAP's picture or into a WAV, and is Pending after a Scan.
// A failed file is converted again by selecting it ("Convert this file"); a failed file with output
// at its name asks first, and told no, converts nothing.
TEST_F(RecordProgram, AShortOrSoundlessOutputNeverReadsAsDone) {
  // A 90-frame clip whose second half is cut off, its index first so that its header promises all.
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=50", "-f", "lavfi", "-i", "sine=r=48000", "-frames:v",
                   "90", "-t", "1.8", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", "-movflags",
                   "+faststart", (src_ / "cut.mov").string()});
  const std::string whole = testing::read_all(src_ / "cut.mov");
  testing::write_all(src_ / "cut.mov", whole.substr(0, whole.size() / 2));
  write_soundless(src_);
  test::write_file(src_ / "late.mov", "not yet a clip");
  const std::vector<std::string> soundless = {"nosamples.wav", "promised.wav", "zerobits.aiff"};
  std::string mark;
  {
    auto w = start();
    scan(*w);
    ASSERT_TRUE(w->convert());
    wait_batch(*w);
    EXPECT_EQ(w->attention_text().empty(), false);
    std::map<std::string, std::string> st = shown_rows(*w);
    const std::map<std::string, std::string> why = error_reasons(*w);
    EXPECT_EQ(st["cut.mov"], "Error");
    mark = why.count("cut.mov") ? why.at("cut.mov") : "";
    EXPECT_TRUE(mark.ends_with(" of 90 frames: the source ends early")) << mark;
    ASSERT_TRUE(fs::exists(out_ / "cut.mov"));
    EXPECT_EQ(mark, testing::stream_info(out_ / "cut.mov", "v")["nb_read_frames"] + " of 90 frames: the source ends early");
    for (const std::string& s : soundless) {
      EXPECT_EQ(st[s], "Error") << s;
      EXPECT_EQ(why.count(s) ? why.at(s) : "", soundless_reason(s)) << s;
      EXPECT_FALSE(fs::exists(out_ / (fs::path(s).stem().string() + ".mov"))) << s;
    }
    EXPECT_EQ(st["late.mov"], "Error");
    EXPECT_EQ(record_entries(src_), (std::map<std::string, std::string>{{"cut.mov", "cut.mov hap " + mark}}));

    // The failed file, mended and selected: converted again, without a question.
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=96x64:r=25", "-frames:v", "10", "-c:v", "qtrle",
                     (src_ / "late.mov").string()});
    ASSERT_TRUE(w->context_menu("late.mov", "\u25b6  Convert this file"));
    EXPECT_TRUE(qor::test::poll([&] { return shown_rows(*w)["late.mov"] == "Converted"; }, 60s)) << shown_rows(*w)["late.mov"];
    wait_batch(*w);
    EXPECT_EQ(w->message_box(), std::nullopt);
    EXPECT_EQ(testing::stream_info(out_ / "late.mov", "v")["nb_read_frames"], "10");
    w->attention_text();
    // The short one has output at its name: asked first, and told no, nothing is converted.
    const std::string before = testing::read_all(out_ / "cut.mov");
    ASSERT_TRUE(w->context_menu("cut.mov", "\u25b6  Convert this file"));
    const auto box = w->answer_box("No");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->first, "Re-convert?");
    EXPECT_EQ(box->second, "1 of the 1 selected file(s) already have output.\n\nConvert those again as well?");
    const auto none = w->answer_box("OK");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->second, "The selected file(s) are already converted.");
    EXPECT_EQ(testing::read_all(out_ / "cut.mov"), before);

    // After a Scan: the short output is still a failure with its mark, the soundless files have
    // nothing to show for their turn.
    scan(*w);
    st = shown_rows(*w);
    EXPECT_EQ(st["cut.mov"], "Error");
    EXPECT_EQ(error_reasons(*w)["cut.mov"], mark);
    for (const std::string& s : soundless)
      EXPECT_EQ(st[s], "Pending") << s;
    EXPECT_EQ(st["late.mov"], "Skipped");
    ASSERT_TRUE(w->close());
  }
  // Started again and scanned; then into WAV, where the soundless files fail as well.
  auto w = start({}, false);
  scan(*w);
  EXPECT_EQ(shown_rows(*w)["cut.mov"], "Error");
  EXPECT_EQ(error_reasons(*w)["cut.mov"], mark);
  for (const std::string& s : soundless)
    EXPECT_EQ(shown_rows(*w)[s], "Pending") << s;
  // WAV, from the codec chooser's search: a WAV of its header alone is no conversion either.
  ASSERT_TRUE(w->click("More codecs\u2026"));
  std::string chooser;
  ASSERT_TRUE(qor::test::poll([&] {
    for (const qor::test::Toplevel& t : w->walker().toplevels())
      if (t.title == "Choose a codec") chooser = t.path;
    return !chooser.empty();
  }, 20s));
  ASSERT_TRUE(w->walker().type(chooser, "wav"));
  ASSERT_TRUE(w->click("wav", chooser));
  ASSERT_TRUE(w->walker().wait_gone(chooser));
  ASSERT_TRUE(w->convert());
  wait_batch(*w);
  w->attention_text();
  const std::map<std::string, std::string> why = error_reasons(*w);
  for (const std::string& s : soundless) {
    EXPECT_EQ(shown_rows(*w)[s], "Error") << s;
    EXPECT_EQ(why.count(s) ? why.at(s) : "", soundless_reason(s)) << s;
    EXPECT_FALSE(fs::exists(out_ / (fs::path(s).stem().string() + ".wav"))) << s;
  }
  scan(*w);
  for (const std::string& s : soundless)
    EXPECT_EQ(shown_rows(*w)[s], "Pending") << s;
  for (const auto& [key, entry] : record_entries(src_))
    EXPECT_TRUE(key == "cut.mov" || key == "late.mov") << key << ": " << entry;
}

// A short output whose source is made whole: while the source is still cut a Scan keeps the mark;
// once the whole clip stands in its place, the Scan lists the file Pending, and so does a Scan after
// a restart (the record keeps the mark until the output is replaced). A plain Convert then converts
// it again without asking: the output holds the clip's 90 frames (ffprobe) and the record's mark is
// gone (Python's json).
TEST_F(RecordProgram, AShortOutputWhoseSourceIsMadeWholeIsConvertedAgain) {
  const fs::path whole = dir_.path() / "whole.mov";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=50", "-f", "lavfi", "-i", "sine=r=48000", "-frames:v",
                   "90", "-t", "1.8", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", "-movflags",
                   "+faststart", whole.string()});
  const std::string bytes = testing::read_all(whole);
  testing::write_all(src_ / "cut.mov", bytes.substr(0, bytes.size() / 2));
  std::string mark;
  {
    auto w = start();
    scan(*w);
    ASSERT_TRUE(w->convert());
    wait_batch(*w);
    w->attention_text();
    mark = error_reasons(*w)["cut.mov"];
    ASSERT_TRUE(mark.ends_with(" of 90 frames: the source ends early")) << mark;
    EXPECT_EQ(record_entries(src_), (std::map<std::string, std::string>{{"cut.mov", "cut.mov hap " + mark}}));
    scan(*w);
    EXPECT_EQ(shown_rows(*w)["cut.mov"], "Error");
    EXPECT_EQ(error_reasons(*w)["cut.mov"], mark);

    fs::copy_file(whole, src_ / "cut.mov", fs::copy_options::overwrite_existing);
    scan(*w);
    EXPECT_EQ(shown_rows(*w)["cut.mov"], "Pending");
    EXPECT_EQ(record_entries(src_), (std::map<std::string, std::string>{{"cut.mov", "cut.mov hap " + mark}}));
    ASSERT_TRUE(w->close());
  }
  auto w = start({}, false);
  scan(*w);
  EXPECT_EQ(shown_rows(*w)["cut.mov"], "Pending");
  ASSERT_TRUE(w->convert());
  wait_batch(*w);
  EXPECT_EQ(w->message_box(), std::nullopt);
  EXPECT_EQ(shown_rows(*w)["cut.mov"], "Converted");
  EXPECT_EQ(testing::stream_info(out_ / "cut.mov", "v")["nb_read_frames"], "90");
  EXPECT_EQ(fourcc(out_ / "cut.mov"), "Hap1");
  EXPECT_EQ(record_entries(src_), (std::map<std::string, std::string>{{"cut.mov", "cut.mov hap -"}}));
  ASSERT_TRUE(w->close());
}

// A sound file whose sound cannot be read fails in one line and keeps what it had: converted once
// while good, its source then written again with a header of 0 bits a sample, it is asked about
// after a Scan and, converted again, fails and leaves its older output as it was (judged by Python's
// md5), across a further Scan too. A video named ".m4a" holds no sound to convert.
TEST_F(RecordProgram, ASoundFileOfNoReadableSoundFailsAndKeepsItsOlderOutput) {
  const auto write_sound = [&](int bits) {
    test::python(R"(
import math, struct, sys
path, bits = sys.argv[1], int(sys.argv[2])
frames = 24000
data = b"".join(struct.pack(">h", int(8000 * math.sin(i / 10))) for i in range(frames))
comm = struct.pack(">hIh", 1, frames, bits) + struct.pack(">HQ", 16383 + 15, 48000 << 48)
ssnd = struct.pack(">II", 0, 0) + data
body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
open(path, "wb").write(b"FORM" + struct.pack(">I", len(body)) + body)
)",
                 {(src_ / "sound.aiff").string(), std::to_string(bits)});
  };
  const auto md5 = [](const fs::path& p) {
    return test::python("import hashlib, sys\nprint(hashlib.md5(open(sys.argv[1], 'rb').read()).hexdigest(), end='')",
                        {p.string()});
  };
  write_sound(16);
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=96x64:r=25", "-frames:v", "10", "-c:v", "mpeg4", "-f", "mp4",
                   (src_ / "picture.m4a").string()});
  auto w = start();
  scan(*w);
  ASSERT_TRUE(w->convert());
  wait_batch(*w);
  w->attention_text();
  EXPECT_EQ(shown_rows(*w), (std::map<std::string, std::string>{{"picture.m4a", "Error"}, {"sound.aiff", "Converted"}}));
  EXPECT_EQ(error_reasons(*w)["picture.m4a"], "The file holds no sound to convert");
  EXPECT_FALSE(fs::exists(out_ / "picture.mov"));
  const fs::path older = out_ / "sound.mov";
  ASSERT_TRUE(fs::exists(older));
  EXPECT_EQ(fourcc(older), "Hap1");
  const std::string kept = md5(older);

  write_sound(0);
  scan(*w);
  EXPECT_EQ(shown_rows(*w)["sound.aiff"], "Skipped");
  ASSERT_TRUE(w->context_menu("sound.aiff", "\u25b6  Convert this file"));
  const auto box = w->answer_box("Yes");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->first, "Re-convert?");
  wait_batch(*w);
  w->attention_text();
  EXPECT_EQ(shown_rows(*w)["sound.aiff"], "Error");
  EXPECT_EQ(error_reasons(*w)["sound.aiff"], "Cannot read this file: its header gives 0 bits per sample");
  EXPECT_EQ(md5(older), kept);
  scan(*w);
  EXPECT_EQ(md5(older), kept);
  EXPECT_EQ(record_entries(src_)["sound.aiff"], "sound.mov hap -");
  ASSERT_TRUE(w->close());
}

// A record the user may not read: the program runs as "nobody" (the suite runs as the superuser,
// who reads through any mode) on a record only its owner may read. The Scan says so below its line,
// and the record is left as it was.
TEST_F(RecordProgram, ARecordTheUserMayNotReadIsSaidAtTheScan) {
  clip("a.mov");
  const fs::path record = src_ / ".qorconvert.json";
  const std::string stored = R"({"version": 1, "files": {"a.mov": {"output": "a.mov", "codec": "hap"}}})";
  test::write_file(record, stored);
  ASSERT_EQ(::chmod(record.c_str(), 0600), 0);
  for (const fs::path& p : {dir_.path(), src_})
    ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
  ASSERT_EQ(::chmod((src_ / "a.mov").c_str(), 0644), 0);
  const auto [code, said] = qor::test::as_unprivileged([&](std::string& text) {
    ProgramWindow w(display(), dir_.path());
    if (!w.up()) {
      text = "the program did not come up: " + w.walker().error();
      return 1;
    }
    w.set_folders(src_, out_);
    if (!w.scan() || !qor::test::poll([&] { return w.scanned(); }, 60s)) {
      text = "no scan: " + w.line();
      return 1;
    }
    text = w.line();
    for (const test::ShownRow& r : w.rows())
      text += "\n" + r.name + " " + r.status;
    return 0;
  });
  ASSERT_EQ(code, 0) << said;
  EXPECT_EQ(said,
            "Scan complete\n.qorconvert.json could not be read (permission denied): what it records is not in this "
            "list, and it is left as it is\na.mov Pending");
  EXPECT_EQ(test::read_file(record), stored);
}

}  // namespace
}  // namespace qorconvert
