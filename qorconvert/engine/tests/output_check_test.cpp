// What a finished run says of its output, judged on real ffmpeg runs and their own progress reports:
// an output with nothing in it, one whose container was never finished, write errors of any exit
// code, the words a failed file shows, and outputs that end clearly before the probed source does.
#include "qorconvert/engine/output_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"
#include "qorconvert/tests/engine_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(FailedRunText, NamesTheOutputAndDropsFfmpegsContext) {
  const fs::path tmp = "/out/.clip.qorpart.mov", out = "/out/clip.mov";
  struct Case {
    std::string err, shown;
  };
  const std::vector<Case> cases = {
      {"[pcm_s16le @ 0x55d1c0a7e2c0] Invalid sample rate 0", "Invalid sample rate 0"},
      {"[mov @ 0x1] [h264 @ 0x2] Invalid NAL unit size\nConversion failed!\n",
       "Invalid NAL unit size\nConversion failed!\n"},
      // How ffmpeg says it cannot open the file it writes (a read-only folder).
      {"/out/.clip.qorpart.mov: Permission denied\n", "Cannot write /out/clip.mov: Permission denied\n"},
      {"Error writing trailer of /out/.clip.qorpart.mov: Input/output error",
       "Error writing trailer of /out/clip.mov: Input/output error"},
      {"[mov @ 0x55] muxing .clip.qorpart.mov failed", "muxing clip.mov failed"},
      {"Unknown encoder 'dxv'", "Unknown encoder 'dxv'"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failed_run_text(c.err, tmp, out), c.shown) << c.err;
}

TEST(WriteFailureText, SaysWhenTheDiskIsFull) {
  EXPECT_EQ(write_failure_text("/o/a.mov", ENOSPC), "Cannot write /o/a.mov: the disk is full (No space left on device)");
  EXPECT_EQ(write_failure_text("/o/a.mov", EDQUOT), "Cannot write /o/a.mov: the disk is full (Disk quota exceeded)");
  EXPECT_EQ(write_failure_text("/o/a.mov", EACCES), "Cannot write /o/a.mov: Permission denied");
}

// Runs ffmpeg as the batch runs it (tracked: its progress report read) writing `out`.
EncoderRunResult run(const std::vector<std::string>& args, const fs::path& out) {
  EncoderCommand cmd = {"ffmpeg", "-hide_banner", "-y"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  cmd.push_back(out.string());
  return _run_ffmpeg(RunContext{}, cmd, std::make_shared<FileInfo>(), 1.0);
}

TEST(FinishedRunError, ReadsTheReportTheErrorsAndTheHeader) {
  TempFolder tmp;
  const fs::path out = tmp / "final.wav";
  // A WAV of its header alone: ffmpeg ends well and its report says nothing was written.
  const fs::path empty = tmp / ".final.qorpart.wav";
  const EncoderRunResult none =
      run({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-frames:a", "0", "-c:a", "pcm_s16le"}, empty);
  ASSERT_EQ(none.rc, 0) << none.text;
  EXPECT_TRUE(none.progress.ended);
  EXPECT_EQ(finished_run_error(none, true, empty, out), EMPTY_OUTPUT);
  // The same output of a run that read no report (a still) is not judged by it.
  EXPECT_EQ(finished_run_error(none, false, empty, out), "");
  // A tone is a conversion; the report gives its figures.
  const fs::path tone = tmp / ".tone.qorpart.mp4";
  const EncoderRunResult made = run({"-f", "lavfi", "-i", "testsrc2=s=64x64:r=50:d=0.5", "-f", "lavfi", "-i",
                                     "sine=d=0.5", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"},
                                    tone);
  ASSERT_EQ(made.rc, 0) << made.text;
  EXPECT_EQ(made.progress.frames, 25);
  EXPECT_GT(made.progress.out_time.value_or(0), 0.4);
  EXPECT_GT(made.progress.total_size.value_or(0), 0);
  EXPECT_EQ(finished_run_error(made, true, tone, tmp / "tone.mp4"), "");
  // Cut short after the run (a disk that filled as the trailer went out): the container was never
  // finished.
  const std::string whole = testing::read_all(tone);
  testing::write_all(tone, whole.substr(0, whole.size() / 2));
  EXPECT_EQ(finished_run_error(made, true, tone, tmp / "tone.mp4"),
            "Cannot write " + (tmp / "tone.mp4").string() + ": it ends inside its last box");
  // ffmpeg 5.1 on a full disk: its error lines, exit 0 or not.
  for (const int rc : {0, 1}) {
    EncoderRunResult full{rc, "Error writing trailer of " + tone.string() + ": No space left on device\n"};
    EXPECT_EQ(finished_run_error(full, true, tone, tmp / "tone.mp4"),
              "Cannot write " + (tmp / "tone.mp4").string() + ": the disk is full (No space left on device)")
        << rc;
  }
  // Any other failure: the encoder's words, a cancel as it is.
  EXPECT_EQ(finished_run_error({1, "[hap @ 0x5] Invalid frame size\n"}, true, tone, out), "Invalid frame size\n");
  EXPECT_EQ(finished_run_error({3, ""}, true, tone, out), "the encoder exited with code 3");
  EXPECT_EQ(finished_run_error({-1, "cancelled"}, true, tone, out), "cancelled");
}

FileInfo clip(double duration, std::optional<double> rate, const char* path = "/s/clip.mp4") {
  FileInfo f;
  f.path = path;
  f.duration = duration;
  f.frame_rate = rate;
  return f;
}

TEST(ShortOutput, AgainstTheProbedSourceAndItsOwnSettings) {
  struct Case {
    const char* name;
    FileInfo info;
    FileOverrides ov;
    std::string codec;
    int times;
    EncoderProgress got;
    std::string note;  // "" when the output is long enough, or not judged
  };
  FileOverrides trimmed;
  trimmed.trim_start = "1";
  trimmed.trim_end = "2.5";
  FileOverrides past_end;
  past_end.trim_start = "2";
  past_end.trim_end = "9";
  FileOverrides fast;
  fast.speed = 2.0;
  FileOverrides refps;
  refps.fps = "50";
  FileOverrides frames_trim;
  frames_trim.trim_start = "00:00:01:10";
  frames_trim._fps_hint = 50.0;
  const std::vector<Case> cases = {
      {"whole", clip(3.6, 25.0), {}, "hap", 1, {.frames = 90}, ""},
      {"cut in half", clip(3.6, 25.0), {}, "hap", 1, {.frames = 48}, "48 of 90 frames: the source ends early"},
      {"a frame or two short", clip(3.6, 25.0), {}, "hap", 1, {.frames = 88}, ""},
      {"trimmed", clip(3.6, 25.0), trimmed, "hap", 1, {.frames = 37}, ""},
      {"trimmed and short", clip(3.6, 25.0), trimmed, "hap", 1, {.frames = 20},
       "20 of 38 frames: the source ends early"},
      {"out point past the end", clip(3.6, 25.0), past_end, "hap", 1, {.frames = 40}, ""},
      {"twice the speed", clip(3.6, 25.0), fast, "hap", 1, {.frames = 45}, ""},
      {"a rate of its own", clip(3.6, 25.0), refps, "hap", 1, {.frames = 100},
       "100 of 180 frames: the source ends early"},
      {"in point in frames at 50 fps", clip(3.0, 50.0), frames_trim, "hap", 1, {.frames = 90}, ""},
      {"ping-pong in one pass", clip(2.0, 25.0), {}, "gif", 2, {.frames = 60},
       "60 of 100 frames: the source ends early"},
      {"ping-pong whole", clip(2.0, 25.0), {}, "gif", 2, {.frames = 99}, ""},
      {"no rate probed", clip(3.6, std::nullopt), {}, "hap", 1, {.frames = 1}, ""},
      {"no length probed", clip(0.0, 25.0), {}, "hap", 1, {.frames = 1}, ""},
      {"WAV of a video", clip(3.6, 25.0), {}, "wav", 1, {.out_time = 0.5}, ""},
      {"sound file", clip(2.0, std::nullopt, "/s/take.wav"), {}, "wav", 1, {.out_time = 0.75},
       "0.75 of 2.00 s: the source ends early"},
      {"sound file whole", clip(2.0, std::nullopt, "/s/take.wav"), {}, "wav", 1, {.out_time = 1.98}, ""},
      {"still", clip(0.0, std::nullopt, "/s/frame.png"), {}, "hap", 1, {.frames = 1}, ""},
      {"no report", clip(3.6, 25.0), {}, "hap", 1, {}, ""},
      // The container's length is its sound's, which runs on past the last frame: every frame came.
      {"sound longer than the pictures", clip(3.6, 25.0), {}, "hap", 1, {.frames = 50, .out_time = 3.58}, ""},
      {"both cut short", clip(3.6, 25.0), {}, "hap", 1, {.frames = 45, .out_time = 1.81},
       "45 of 90 frames: the source ends early"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(short_output_text(expected_length(c.info, c.ov, c.codec, c.times), c.got), c.note) << c.name;
}

// A source that ffprobe reads as far as it can (its packets, not its header): a 90-frame clip whose
// header promises all of it but whose second half is cut off still ends early, the same clip whole
// does not; a trim that ends before the cut (or an out point past the clip's end on the whole one)
// asks only what it can read. Without ffprobe, or with a source it cannot open, the mark stands.
TEST(SourceEndsEarly, AsFarAsFfprobeReadsTheSource) {
  TempFolder tmp;
  const fs::path whole = tmp / "whole.mov", cut = tmp / "cut.mov", text = tmp / "text.mov";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=50", "-frames:v", "90", "-c:v", "libx264", "-preset",
                   "ultrafast", "-movflags", "+faststart", whole.string()});
  const std::string bytes = testing::read_all(whole);
  testing::write_all(cut, bytes.substr(0, bytes.size() / 2));
  testing::write_all(text, "not a clip");
  const auto probed = [](const fs::path& p, const std::string& start = "", const std::string& end = "") {
    FileInfo f;
    f.path = p.string();
    apply_probe(f, detect_alpha_and_codec(std::string("ffprobe"), p));
    if (!start.empty()) f.overrides.trim_start = start;
    if (!end.empty()) f.overrides.trim_end = end;
    f._recorded_codec = "hap";
    return f;
  };
  ASSERT_NEAR(probed(cut).duration, 1.8, 1e-3) << "the header promises the whole clip";
  const std::optional<double> readable = readable_length("ffprobe", cut, true);
  ASSERT_TRUE(readable);
  EXPECT_LT(*readable, 1.2);
  EXPECT_NEAR(readable_length("ffprobe", whole, true).value_or(0), 1.8, 0.03);
  EXPECT_EQ(readable_length("ffprobe", whole, false), std::nullopt);  // no sound stream
  struct Case {
    const char* name;
    FileInfo info;
    bool early;
  };
  const Case cases[] = {
      {"whole", probed(whole), false},
      {"cut", probed(cut), true},
      {"cut, trimmed to before the cut", probed(cut, "", "0.5"), false},
      {"cut, from after the cut", probed(cut, "1.2", ""), true},
      {"whole, an out point past its end", probed(whole, "0.2", "1e13"), false},
      {"not a clip", probed(text), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(source_ends_early("ffprobe", c.info), c.early) << c.name;
  EXPECT_TRUE(source_ends_early("", probed(whole)));
  EXPECT_TRUE(source_ends_early((tmp / "no-ffprobe").string(), probed(whole)));
}

}  // namespace
}  // namespace qorconvert
