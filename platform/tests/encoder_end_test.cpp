// How an encoder run ended, judged on what real ffmpeg writes: whole files of every kind read back
// as finished, the same files cut short do not, and a run onto a full disk (which ffmpeg 5.1 ends
// with exit code 0 for several containers) is a failure that says the disk is full.
#include "platform/encoder_end.h"

#include <gtest/gtest.h>

#include <cstdint>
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
      // RIFF with the place for a ds64 kept, and RF64 from the start.
      {"auto.wav", {"-vn", "-c:a", "pcm_s16le", "-rf64", "auto"}},
      {"rf64.wav", {"-vn", "-c:a", "pcm_s24le", "-rf64", "always"}},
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

// A WAV header of our making, its data running to `file_size` (the file is sparse, so a header of
// a file past 4 GiB costs the disk nothing): the form's 4-byte id and size, then its chunks.
struct WavHead {
  std::string form = "RIFF";
  std::uint32_t form_size = 0;
  std::string chunks;  // everything after "WAVE"
};
void le(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::string chunk(const std::string& id, std::uint32_t size, const std::string& body) {
  std::string c = id;
  le(c, size, 4);
  return c + body;
}
// A ds64 chunk of `size` bytes holding the form's and the data's sizes.
std::string ds64(std::uint64_t form, std::uint64_t data, std::uint32_t size = 28) {
  std::string body;
  le(body, form, 8);
  le(body, data, 8);
  le(body, data / 4, 8);  // the sample count
  le(body, 0, 4);         // no table
  body.resize(size);
  return chunk("ds64", size, body);
}
std::string fmt16() {
  std::string b;
  le(b, 1, 2), le(b, 2, 2), le(b, 48000, 4), le(b, 192000, 4), le(b, 4, 2), le(b, 16, 2);
  return chunk("fmt ", 16, b);
}
void write_wav(const fs::path& p, const WavHead& h, std::uint64_t file_size) {
  std::string head = h.form;
  le(head, h.form_size, 4);
  head += "WAVE" + h.chunks;
  {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << head;
  }
  fs::resize_file(p, file_size);
}

// The sizes of a WAV past 4 GiB: RF64 (sizes in its ds64) and RIFF whose sizes are left full read as
// whole; sizes never written, a ds64 shorter than the data and a file cut short do not.
TEST(EncoderEnd, WavsPast4GiBAreReadByTheirOwnSizes) {
  qor::test::TempDir dir;
  constexpr std::uint64_t kBig = (5ULL << 30) + 1234;  // 5 GiB and a little
  const std::uint32_t kFull = 0xFFFFFFFFu;
  // The data starts after "RIFF", its size, "WAVE", a 36-byte ds64, the fmt chunk and data's header.
  const std::uint64_t data_at = 12 + 36 + 24 + 8;
  const std::string never = "its sizes were never written: the file was never finished";
  struct Case {
    std::string name;
    WavHead head;
    std::uint64_t file_size;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"rf64 whole", {"RF64", kFull, ds64(kBig - 8, kBig - data_at) + fmt16() + chunk("data", kFull, "")}, kBig, ""},
      {"rf64 whole with trailing bytes",
       {"RF64", kFull, ds64(kBig - 8, kBig - 100 - data_at) + fmt16() + chunk("data", kFull, "")}, kBig, ""},
      {"rf64 data size in its own header",
       {"RF64", kFull, ds64(4000, 4000 - data_at + 8) + fmt16() + chunk("data", 4000 - data_at + 8, "")}, 4008,
       ""},
      {"rf64 sizes never written", {"RF64", kFull, ds64(0, 0) + fmt16() + chunk("data", kFull, "")}, kBig, never},
      {"rf64 cut short",
       {"RF64", kFull, ds64(kBig - 8, kBig - data_at) + fmt16() + chunk("data", kFull, "")}, kBig - 4096,
       "it ends before the size its header gives"},
      {"rf64 ds64 shorter than the data",
       {"RF64", kFull, ds64(kBig - 8 - (1ULL << 30), kBig - data_at) + fmt16() + chunk("data", kFull, "")}, kBig,
       "its ds64 sizes are shorter than its data: the file was never finished"},
      {"rf64 ds64 too short to hold its sizes",
       {"RF64", kFull, ds64(kBig - 8, kBig - data_at, 12) + fmt16() + chunk("data", kFull, "")}, kBig,
       "its ds64 chunk is damaged"},
      {"rf64 without a ds64", {"RF64", kFull, fmt16() + chunk("data", kFull, "")}, kBig,
       "it has no ds64 chunk: " + never},
      {"rf64 ending before its data", {"RF64", kFull, ds64(kBig - 8, kBig - data_at) + fmt16()}, 12 + 36 + 24,
       "it ends before the size its header gives"},
      {"riff left full past 4 GiB", {"RIFF", kFull, fmt16() + chunk("data", kFull, "")}, kBig, ""},
      {"riff left full at 4 GiB exactly", {"RIFF", kFull, fmt16() + chunk("data", kFull, "")}, 8 + 0xFFFFFFFFULL,
       ""},
      // ffmpeg's -rf64 auto keeps a JUNK chunk where the ds64 goes and turns the file into RF64 when it
      // finishes: a full RIFF that still holds it was never finished.
      {"riff left full with the ds64's place kept",
       {"RIFF", kFull, chunk("JUNK", 28, std::string(28, '\0')) + fmt16() + chunk("data", kFull, "")}, kBig,
       never},
      {"riff left full below 4 GiB", {"RIFF", kFull, fmt16() + chunk("data", kFull, "")}, 1 << 20, never},
      {"riff sizes of 0", {"RIFF", 0, fmt16() + chunk("data", 0, "")}, 1 << 20, never},
      {"riff whole", {"RIFF", (1 << 20) - 8, fmt16() + chunk("data", (1 << 20) - 44, "")}, 1 << 20, ""},
      {"riff cut short", {"RIFF", (1 << 20) - 8, fmt16() + chunk("data", (1 << 20) - 44, "")}, 1 << 19,
       "it ends before the size its header gives"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / "x.wav";
    write_wav(p, c.head, c.file_size);
    EXPECT_EQ(platform::unfinished_output(p), c.want);
    EXPECT_EQ(platform::read_encoder_end(0, "", p).ok, c.want.empty());
    fs::remove(p);
  }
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

// Which test of the rule a run failed, and the line that showed it: the write error first whatever
// the exit code, then a bad exit (the line naming a full disk before the stream's last words), then a
// file that does not read back, which no line shows.
TEST(EncoderEnd, EachEndSaysWhichTestItFailedAndTheLineThatShowedIt) {
  qor::test::TempDir dir;
  const FfmpegRun run = ffmpeg({"-t", "0.2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                (dir / "whole.mp4").string()});
  ASSERT_EQ(run.rc, 0) << run.err;
  const std::string whole = slurp(dir / "whole.mp4");
  std::ofstream(dir / "cut.mp4", std::ios::binary) << whole.substr(0, whole.size() / 2);
  using Cause = platform::EncoderEnd::Cause;
  const std::string trailer = "Error writing trailer of /d/x.mp4: No space left on device";
  const std::string header =
      "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device";
  struct Case {
    int rc;
    std::string err;
    std::string file;  // "" for none
    Cause cause;
    std::string line, reason;
    bool disk_full;
  };
  const std::vector<Case> cases = {
      {0, run.err, "whole.mp4", Cause::none, "", "", false},
      {0, "", "", Cause::none, "", "", false},
      {0, "[mp4 @ 0x55] " + trailer + "\n", "whole.mp4", Cause::write_error, trailer, "No space left on device",
       true},
      {1, "[mp4 @ 0x55] " + trailer + "\nConversion failed!\n", "", Cause::write_error, trailer,
       "No space left on device", true},
      {0, "[mov @ 0x1] Error closing file /d/x.mov: Input/output error\n", "cut.mp4", Cause::write_error,
       "Error closing file /d/x.mov: Input/output error", "Input/output error", false},
      {1, "[mp4 @ 0x55] " + header + "\nError initializing output stream 0:0 -- \n", "", Cause::exit_code,
       header, "No space left on device", true},
      {1, "[pcm_s16le @ 0x5] Invalid sample rate 0\nConversion failed!\n", "cut.mp4", Cause::exit_code,
       "Invalid sample rate 0", "Invalid sample rate 0", false},
      {3, "Conversion failed!\n", "", Cause::exit_code, "", "the encoder exited with code 3", false},
      {0, "", "cut.mp4", Cause::unfinished_output, "", "it ends inside its last box", false},
      {0, "", "none.mp4", Cause::unfinished_output, "", platform::unfinished_output(dir / "none.mp4"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rc) + " " + c.err + " " + c.file);
    const fs::path output = c.file.empty() ? fs::path() : dir / c.file;
    const platform::EncoderEnd end = platform::read_encoder_end(c.rc, c.err, output);
    EXPECT_EQ(end.cause, c.cause);
    EXPECT_EQ(end.ok, c.cause == Cause::none);
    EXPECT_EQ(end.line, c.line);
    EXPECT_EQ(end.reason, c.reason);
    EXPECT_EQ(end.disk_full, c.disk_full);
  }
}

}  // namespace
