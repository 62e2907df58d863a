// How an encoder run ended, judged on what real ffmpeg writes: whole files of every kind read back
// as finished, the same files cut short do not, and a run onto a full disk (which ffmpeg 5.1 ends
// with exit code 0 for several containers) is a failure that says the disk is full.
#include "platform/encoder_end.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct FfmpegRun {
  int rc = -1;
  std::string err;
};

FfmpegRun ffmpeg(const std::vector<std::string>& out_args) {
  platform::ProcessSpec spec;
  spec.argv = {"ffmpeg", "-hide_banner", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
               "testsrc2=s=320x240:r=50:d=1.3", "-f", "lavfi", "-i", "sine=d=1.3", "-shortest"};
  spec.argv.insert(spec.argv.end(), out_args.begin(), out_args.end());
  spec.stderr_tail_bytes = 16000;
  const platform::ProcessResult r = platform::run_process(spec);
  return {r.exit_code, r.err_tail};
}

struct Kind {
  std::string name;
  std::vector<std::string> args;  // the output's options; the path is added last
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"x.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
      {"x.mov", {"-c:v", "prores_ks", "-c:a", "pcm_s16le"}},
      {"x.mkv", {"-c:v", "libx264", "-preset", "ultrafast"}},
      {"x.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"}},
      {"x.wav", {"-vn", "-c:a", "pcm_s16le"}},
      {"x.avi", {"-c:v", "mjpeg", "-an"}},
      {"x.png", {"-frames:v", "1", "-update", "1"}},
      {"x.jpg", {"-frames:v", "1", "-update", "1"}},
  };
  return k;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EncoderEnd, WholeFilesReadBackAndCutOnesDoNot) {
  qor::test::TempDir dir;
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> args = k.args;
    args.push_back((dir / k.name).string());
    const FfmpegRun run = ffmpeg(args);
    ASSERT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(platform::unfinished_output(dir / k.name), "");
    const platform::EncoderEnd end = platform::read_encoder_end(run.rc, run.err, dir / k.name);
    EXPECT_TRUE(end.ok) << end.reason;
    // The same bytes cut at 60% (a copy cut short, a disk that filled before the end).
    const std::string whole = slurp(dir / k.name);
    const fs::path cut = dir / ("cut-" + k.name);
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() * 6 / 10);
    EXPECT_NE(platform::unfinished_output(cut), "");
    EXPECT_FALSE(platform::read_encoder_end(0, "", cut).ok);
  }
  EXPECT_EQ(platform::unfinished_output(dir / "none.mp4").rfind("it cannot be read back (", 0), 0u);
  std::ofstream(dir / "empty.mp4").flush();
  EXPECT_EQ(platform::unfinished_output(dir / "empty.mp4"), "it is empty");
  // A kind not told here (MPEG-TS has no index to miss) is not judged.
  std::ofstream(dir / "x.ts") << std::string(188, 'G');
  EXPECT_EQ(platform::unfinished_output(dir / "x.ts"), "");
}

// ffmpeg on a full disk: exit 0 (MP4, Matroska, WAV) or 1 (MOV), and in every case a failure whose
// reason is the kernel's and which knows the disk was full.
TEST(EncoderEnd, AFullDiskIsAFailureWhateverTheExitCode) {
  qor::test::TempDir dir;
  QOR_SMALL_DISK_OR_SKIP(disk, dir / "disk", 64 * 1024);
  disk.fill(24 * 1024);  // room for a container's start, not for a second of video
  int exited_zero = 0;
  for (const Kind& k : kinds()) {
    if (k.name == "x.png" || k.name == "x.jpg") continue;  // one still fits
    SCOPED_TRACE(k.name);
    fs::remove(disk.path() / k.name);
    std::vector<std::string> args = k.args;
    args.push_back((disk.path() / k.name).string());
    const FfmpegRun run = ffmpeg(args);
    exited_zero += run.rc == 0;
    const platform::EncoderEnd end = platform::read_encoder_end(run.rc, run.err, disk.path() / k.name);
    EXPECT_FALSE(end.ok) << run.rc << " " << run.err;
    EXPECT_TRUE(end.disk_full);
    EXPECT_EQ(end.reason, "No space left on device") << run.err;
    fs::remove(disk.path() / k.name);
  }
  // The reason this rule exists: some of those runs said they had succeeded.
  EXPECT_GT(exited_zero, 0);
}

TEST(EncoderEnd, LinesAreReadAsAUserWouldReadThem) {
  struct Case {
    std::string err;
    std::string write_error;
    std::string last_line;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"\n\n", "", ""},
      {"[pcm_s16le @ 0x55d1c0a7e2c0] Invalid sample rate 0\nConversion failed!\n", "",
       "Invalid sample rate 0"},
      {"Error writing trailer of /d/x.mp4: No space left on device\r\nError closing file /d/x.mp4: No space "
       "left on device\n",
       "Error writing trailer of /d/x.mp4: No space left on device", "Error closing file /d/x.mp4: No space left on device"},
      {"[mov @ 0x1] [h264 @ 0x2] av_interleaved_write_frame(): Disk quota exceeded",
       "av_interleaved_write_frame(): Disk quota exceeded", "av_interleaved_write_frame(): Disk quota exceeded"},
      // A file name that looks like a context prefix stays as it is.
      {"[not a context] Error closing file x", "", "[not a context] Error closing file x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(platform::encoder_write_error(c.err), c.write_error);
    EXPECT_EQ(platform::last_error_line(c.err), c.last_line);
  }
  const platform::EncoderEnd quota = platform::read_encoder_end(0, cases[4].err, "");
  EXPECT_FALSE(quota.ok);
  EXPECT_TRUE(quota.disk_full);
  EXPECT_EQ(quota.reason, "Disk quota exceeded");
  // The disk full before the container's header: ffmpeg's last line names the stream, the cause is the disk's.
  const platform::EncoderEnd header = platform::read_encoder_end(
      1,
      "[mp4 @ 0x55] Could not write header for output file #0 (incorrect codec parameters ?): No space left on "
      "device\nError initializing output stream 0:0 -- \n",
      "");
  EXPECT_TRUE(header.disk_full);
  EXPECT_EQ(header.reason, "No space left on device");
  const platform::EncoderEnd bad = platform::read_encoder_end(1, cases[2].err, "");
  EXPECT_EQ(bad.reason, "Invalid sample rate 0");
  EXPECT_FALSE(bad.disk_full);
  EXPECT_EQ(platform::read_encoder_end(3, "Conversion failed!\n", "").reason, "the encoder exited with code 3");
  EXPECT_TRUE(platform::read_encoder_end(0, "some warning\n", "").ok);
}

}  // namespace
