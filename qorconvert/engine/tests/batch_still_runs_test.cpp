// Stills through the batch with real ffmpeg: damaged ones (the damages users' files have), ones past
// the decoder's size limit or of a colour profile it refuses, and names that are no regular file fail
// at once with one line and the batch goes on; a still at the limit converts; an encoder that stands
// still is stopped, its row keeps each of its lines once, and the files behind it run; a still's row
// moves with its frames; and each encoder of a batch gets its share of the cores. Outputs are read
// back with ffprobe.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/encoder_end.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/still_pixels.h"
#include "testing/damaged_stills.h"
#include "testing/special_files.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using P = std::pair<std::string, std::string>;

// The last (status, note) each file of a batch was given, by its source's name.
std::map<std::string, P> last_statuses(const std::vector<StatusMessage>& msgs) {
  std::map<std::string, P> out;
  for (const StatusMessage& m : msgs)
    if (const auto* s = std::get_if<FileStatusMsg>(&m)) out[fs::path(s->info->path).filename().string()] = {s->status, s->note};
  return out;
}

struct Stills {
  TempFolder tmp;
  fs::path png, jpeg;  // good ones: a PNG with alpha and a JPEG, at sizes no block divides
  Stills() {
    png = tmp / "logo.png";
    jpeg = tmp / "photo.jpg";
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=67x41,format=rgba,colorchannelmixer=aa=0.5", "-frames:v",
                     "1", png.string()});
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=98x54", "-frames:v", "1", jpeg.string()});
  }
  BatchItem item(const fs::path& src) const {
    return {testing::probed_record(src), {}, tmp / "out" / (src.stem().string() + "_" + src.extension().string().substr(1) + ".mov")};
  }
};

// The whole file of a picture of another kind, made by ffmpeg from the good PNG.
std::pair<std::string, std::string> other_kind(const Stills& s, const std::string& kind,
                                               const std::vector<std::string>& encode) {
  const fs::path file = s.tmp / "kinds" / kind;
  fs::create_directories(file.parent_path());
  std::vector<std::string> args = {"-i", s.png.string()};
  args.insert(args.end(), encode.begin(), encode.end());
  args.push_back(file.string());
  testing::ffmpeg(args);
  return {kind, testing::read_all(file)};
}

// Every damage of a PNG and a JPEG, and pictures of other kinds (whole or cut) under a still's
// name, among good stills at two jobs: each damaged one is an Error with one line and nothing
// written, as is a JPEG whose coding ffmpeg lacks; every good one is converted, among them PNGs
// with bytes after their end and an animated PNG (its first picture), and the batch ends without
// any encoder left to the stall watch.
TEST(BatchStillRuns, DamagedStillsFailAtOnceAndTheBatchEnds) {
  Stills s;
  std::vector<fs::path> damaged;
  const std::vector<std::pair<std::string, std::string>> others = {
      other_kind(s, "gif", {"-f", "gif"}), other_kind(s, "tiff", {"-f", "image2", "-c:v", "tiff"}),
      other_kind(s, "webp", {"-f", "webp", "-c:v", "libwebp", "-lossless", "1"})};
  for (const auto& set :
       {qor::test::damaged_pngs(testing::read_all(s.png)),
        qor::test::damaged_jpegs(testing::read_all(s.jpeg)),
        qor::test::misnamed_stills(others, testing::read_all(s.png), testing::read_all(s.jpeg))})
    for (const qor::test::DamagedStill& d : set) {
      damaged.push_back(s.tmp / d.name);
      testing::write_all(damaged.back(), d.bytes);
    }
  ASSERT_EQ(damaged.size(), 25u);
  std::vector<BatchItem> items;
  std::vector<fs::path> good;
  // Good ones before, between and after the damaged ones, so that each job meets both.
  for (int i = 0; i < 4; ++i) {
    const fs::path& like = i % 2 ? s.jpeg : s.png;
    good.push_back(s.tmp / ("good" + std::to_string(i) + like.extension().string()));
    fs::copy_file(like, good.back());
  }
  // What screenshot tools and editors leave after a PNG's end, a line break or other bytes, on an
  // opaque PNG (read by content, ffmpeg read such a one again from those bytes for good) and one
  // with alpha.
  const fs::path opaque = s.tmp / "kinds" / "opaque.png";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=53x37", "-frames:v", "1", opaque.string()});
  ASSERT_FALSE(testing::probed_record(opaque)->has_alpha);
  for (const fs::path& png : {opaque, s.png})
    for (const auto& [name, tail] : {P("newline", "\n"), P("junk", "\x7f\x01 not a chunk")}) {
      good.push_back(s.tmp / (png.stem().string() + "_" + name + "_after_end.png"));
      testing::write_all(good.back(), testing::read_all(png) + tail);
    }
  good.push_back(s.tmp / "animated.png");
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=67x41:r=10:d=0.5", "-f", "apng", "-plays", "0",
                   good.back().string()});
  items.push_back(s.item(good[0]));
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    items.push_back(s.item(damaged[i]));
    if (i == 4) items.push_back(s.item(good[1]));
    if (i == 12)
      for (std::size_t k = 4; k < good.size(); ++k)
        items.push_back(s.item(good[k]));
  }
  items.push_back(s.item(good[2]));
  items.push_back(s.item(good[3]));
  // A JPEG in arithmetic coding, which ffmpeg cannot decode, and one in JPEG-LS, which it can.
  const fs::path arithmetic = s.tmp / "arithmetic.jpg", ppm = s.tmp / "photo.ppm", jpeg_ls = s.tmp / "jpeg_ls.jpg";
  testing::ffmpeg({"-i", s.jpeg.string(), ppm.string()});
  ASSERT_EQ(testing::run({"cjpeg", "-arithmetic", "-outfile", arithmetic.string(), ppm.string()}).exit_code, 0);
  testing::ffmpeg({"-i", s.jpeg.string(), "-c:v", "jpegls", jpeg_ls.string()});
  items.push_back(s.item(arithmetic));
  items.push_back(s.item(jpeg_ls));
  good.push_back(jpeg_ls);
  testing::BatchHarness h;
  // Far beyond what any of these takes, far below the ten minutes the test may run: a still left to
  // the watch would end with the watch's note in place of its own line.
  h.ctx.run.stall_limit = std::chrono::seconds(60);
  _convert_thread(h.ctx, items, "prores4444", "", 2);
  const std::vector<StatusMessage> msgs = testing::drain(h.q);
  ASSERT_FALSE(msgs.empty());
  EXPECT_TRUE(std::holds_alternative<ConvertDoneMsg>(msgs.back()));
  const std::map<std::string, P> last = last_statuses(msgs);
  for (const fs::path& d : damaged) {
    EXPECT_EQ(last.at(d.filename().string()), P("Error", std::string(STILL_UNREADABLE))) << d.filename();
    EXPECT_FALSE(fs::exists(s.item(d).out_path)) << d.filename();
  }
  EXPECT_EQ(last.at("arithmetic.jpg"), P("Error", std::string(STILL_JPEG_PROCESS)));
  for (const fs::path& g : good) {
    SCOPED_TRACE(g.filename());
    EXPECT_EQ(last.at(g.filename().string()).first, "Done");
    const auto v = testing::stream_info(s.item(g).out_path, "v");
    EXPECT_EQ(v.at("codec_name"), "prores");
    EXPECT_EQ(v.at("nb_read_frames"), "25");
  }
}

// A batch of the stills ffmpeg cannot read, whatever this program's reader says of them, among good
// ones at two jobs: pictures past the decoder's size limit (a PNG and a JPEG of 16384 x 16384, a
// narrow PNG one row past it) are refused by their size, those whose colour profile ffmpeg's decoder
// refuses end with the decoder's one line (ffprobe's own frame count tells which), and a pipe, a
// folder and a link to a device under a still's name are no regular file; none is waited on, nothing
// is written for any of them, and every good one after them is converted.
TEST(BatchStillRuns, StillsTheEncoderCannotReadEndAtOnceWithOneLine) {
  Stills s;
  std::map<std::string, std::string> want;  // the line each refused still ends with
  std::vector<fs::path> refused;
  const auto size_line = [](const fs::path& p, const std::string& size) {
    return p.filename().string() + " is " + size + ", larger than the encoder can read";
  };
  struct Large {
    const char* name;
    const char* kind;
    long long w, h;
  };
  for (const Large& l : {Large{"huge.png", "png", 16384, 16384}, Large{"huge.jpg", "jpeg", 16384, 16384},
                         Large{"tall.png", "png", 16, 1397974}}) {
    refused.push_back(s.tmp / l.name);
    ASSERT_TRUE(test::make_large_still(refused.back(), l.kind, l.w, l.h));
    want[l.name] = size_line(refused.back(), std::to_string(l.w) + " x " + std::to_string(l.h));
  }
  std::vector<fs::path> good = {s.png, s.jpeg};
  for (const qor::test::DamagedStill& d : qor::test::bad_profile_pngs(testing::read_all(s.png))) {
    const fs::path p = s.tmp / d.name;
    testing::write_all(p, d.bytes);
    const platform::ProcessResult r =
        testing::run({"ffprobe", "-v", "quiet", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                      "default=noprint_wrappers=1:nokey=1", p.string()});
    if (text::strip(r.out) == "1") {
      good.push_back(p);
    } else {
      refused.push_back(p);
      want[d.name] = "";  // the decoder's line, judged below
    }
  }
  ASSERT_GE(want.size(), 6u) << "ffmpeg 5.1 refuses three of the profiles";
  const fs::path pipe = s.tmp / "pipe.png", folder = s.tmp / "folder.png", zero = s.tmp / "zero.jpg";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directory(folder);
  fs::create_symlink("/dev/zero", zero);
  for (const fs::path& p : {pipe, folder, zero}) {
    refused.push_back(p);
    want[p.filename().string()] = std::string(NOT_A_REGULAR_FILE);
  }
  // Good ones between the refused ones, so that each job meets both, and after them.
  std::vector<BatchItem> items;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    items.push_back(s.item(refused[i]));
    if (i % 4 != 3) continue;
    const fs::path& like = i % 8 == 3 ? s.png : s.jpeg;
    good.push_back(s.tmp / ("between" + std::to_string(i) + like.extension().string()));
    fs::copy_file(like, good.back());
    items.push_back(s.item(good.back()));
  }
  for (const fs::path& g : good)
    if (!g.filename().string().starts_with("between")) items.push_back(s.item(g));
  testing::BatchHarness h;
  h.ctx.run.stall_limit = std::chrono::seconds(60);
  // Far beyond what the batch takes.
  ASSERT_TRUE(qor::test::ends_without_waiting([&] { _convert_thread(h.ctx, items, "prores4444", "", 2); }, {pipe},
                                              std::chrono::seconds(240)))
      << "the batch waited";
  const std::vector<StatusMessage> msgs = testing::drain(h.q);
  ASSERT_FALSE(msgs.empty());
  EXPECT_TRUE(std::holds_alternative<ConvertDoneMsg>(msgs.back()));
  const std::map<std::string, P> last = last_statuses(msgs);
  for (const fs::path& r : refused) {
    const std::string name = r.filename().string();
    SCOPED_TRACE(name);
    ASSERT_EQ(last.at(name).first, "Error");
    const std::string& note = last.at(name).second;
    if (want.at(name).empty()) {
      EXPECT_TRUE(note.starts_with("Cannot read this file: ffmpeg cannot decode this image (")) << note;
      EXPECT_EQ(note.find('\n'), std::string::npos) << note;
    } else {
      EXPECT_EQ(note, want.at(name));
    }
    EXPECT_FALSE(fs::exists(s.item(r).out_path));
  }
  for (const fs::path& g : good) {
    SCOPED_TRACE(g.filename());
    EXPECT_EQ(last.at(g.filename().string()).first, "Done");
    EXPECT_EQ(testing::stream_info(s.item(g).out_path, "v").at("nb_read_frames"), "25");
  }
}

// A still right at the decoder's limit (16 pixels wide, three rows short of it, so that the encoders'
// sides of multiples of 4 need no row more) converts for real, into a format whose sides may pass
// 65535 (an animated PNG): its one frame is the still's own pixels as Pillow reads them.
TEST(BatchStillRuns, AStillAtTheDecodersLimitConverts) {
  TempFolder tmp;
  const fs::path src = tmp / "strip.png";
  ASSERT_TRUE(test::make_large_still(src, "png", 16, 1397972));
  testing::BatchHarness h;
  // Each thread of the decoder and encoder holds frames of its own: the share a batch of a few jobs
  // gives each encoder.
  h.ctx.settings.encoder_threads = 2;
  FileOverrides ov;
  ov.fps = "1";
  const BatchItem item{testing::probed_record(src), ov, tmp / "strip.apng"};
  const std::vector<std::pair<std::string, std::string>> st = h.run(item, "apng");
  ASSERT_FALSE(st.empty());
  ASSERT_EQ(st.back().first, "Done") << st.back().second;
  const auto v = testing::stream_info(item.out_path, "v");
  EXPECT_EQ(v.at("width") + "x" + v.at("height"), "16x1397972");
  EXPECT_EQ(v.at("nb_read_frames"), "1");
  const fs::path raw = tmp / "strip.gray";
  testing::ffmpeg({"-i", item.out_path.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", raw.string()});
  EXPECT_EQ(text::strip(test::run_still_pixels({"same_grey", src.string(), raw.string(), "16", "1397972"}).out),
            R"({"size_ok": true, "differ": 0})");
}

// An encoder that makes no progress on a still (this one, ffmpeg for the others, never starts on it)
// is stopped once the limit passes; its row says why, and the files behind it convert. The limit is
// far beyond what the real encodes of these small stills take between two reports.
TEST(BatchStillRuns, AStuckEncoderIsStoppedAndTheFilesBehindItRun) {
  Stills s;
  const fs::path stuck = s.tmp / "stuck.png";
  fs::copy_file(s.png, stuck);
  const fs::path encoder = s.tmp / "ffmpeg_stuck_on_one";
  // On its still it says the same two things again and again, as ffmpeg does on a picture it
  // decodes anew for every frame and fails each time (each thread's decoder at an address of its own).
  std::ofstream(encoder) << "#!/bin/sh\nfor a; do case \"$a\" in *stuck.png)\n"
                            "  i=0; while [ $i -lt 200 ]; do\n"
                            "    echo \"[png @ 0x55d0$i] iCCP with invalid compression!\" >&2\n"
                            "    echo 'Error while decoding stream #0:0: Invalid data found when processing input' >&2\n"
                            "    i=$((i+1)); done\n"
                            "  exec sleep 600;; esac; done\n"
                            "exec ffmpeg \"$@\"\n";
  fs::permissions(encoder, fs::perms::owner_all);
  testing::BatchHarness h;
  h.ctx.settings.ffmpeg_path = encoder.string();
  h.ctx.run.stall_limit = std::chrono::seconds(5);
  // One job: the stuck file holds the only encoder until it is stopped.
  _convert_thread(h.ctx, {s.item(stuck), s.item(s.png), s.item(s.jpeg)}, "prores4444", "", 1);
  const std::vector<StatusMessage> msgs = testing::drain(h.q);
  EXPECT_TRUE(std::holds_alternative<ConvertDoneMsg>(msgs.back()));
  const std::map<std::string, P> last = last_statuses(msgs);
  EXPECT_EQ(last.at("stuck.png").first, "Error");
  EXPECT_EQ(platform::last_error_line(last.at("stuck.png").second), stall_note(h.ctx.run.stall_limit));
  // Its row keeps each line once, from the first whole one, in the order they came.
  std::vector<std::string> lines;
  std::istringstream said(last.at("stuck.png").second);
  for (std::string line; std::getline(said, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << last.at("stuck.png").second;
  EXPECT_EQ((std::set<std::string>{lines[0], lines[1]}),
            (std::set<std::string>{"iCCP with invalid compression!",
                                   "Error while decoding stream #0:0: Invalid data found when processing input"}));
  EXPECT_FALSE(fs::exists(s.item(stuck).out_path));
  for (const fs::path& g : {s.png, s.jpeg}) {
    EXPECT_EQ(last.at(g.filename().string()).first, "Done") << g.filename();
    EXPECT_EQ(testing::stream_info(s.item(g).out_path, "v").at("nb_read_frames"), "25");
  }
}

// A still's row moves while it encodes: from its frames, as a clip's does from its time, and its key
// matte's run too.
TEST(BatchStillRuns, AStillsRowMovesWithItsFrames) {
  Stills s;
  testing::BatchHarness h;
  h.ctx.settings.key_mode = "both";
  FileOverrides ov;
  ov.fps = "10";
  BatchItem item = s.item(s.png);
  item.ov = ov;
  ASSERT_TRUE(item.info->has_alpha);
  _task(h.ctx, item, "prores4444", "");
  const std::vector<StatusMessage> msgs = testing::drain(h.q);
  ASSERT_EQ(testing::statuses(msgs).back().first, "Done") << testing::statuses(msgs).back().second;
  EXPECT_EQ(testing::stream_info(item.out_path, "v").at("nb_read_frames"), "10");
  EXPECT_EQ(testing::stream_info(key_companion_path(item.out_path), "v").at("nb_read_frames"), "10");
  // Each run ends on its last frame's report: ten tenths, held below the end.
  const std::vector<double> p = testing::progress_of(msgs);
  EXPECT_EQ(std::count(p.begin(), p.end(), 0.995), 2) << "the picture's run and the matte's";
  for (double f : p)
    EXPECT_TRUE(f == 0.995 || std::abs(f * 10 - std::round(f * 10)) < 1e-9) << f;
}

// The commands a batch's encoders were given, one file a run, as a stand-in that writes its words
// (one a line) beside its output and ends well.
fs::path recording_encoder(const fs::path& dir) {
  const fs::path script = dir / "recording_ffmpeg";
  std::ofstream(script) << "#!/bin/sh\nfor a; do last=$a; done\nfor a; do echo \"$a\"; done > \"$last.args\"\n"
                        << testing::STAND_IN_OUTPUT;
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// With the cores a batch may use (here the few its thread is held to), each encoder is given the
// cores divided by the encoders that run at once, rounded up, for its picture's decoder and its
// encoder: the files of the first round share them by Parallel, or by the files when fewer; a file
// that starts later counts the files still to start, itself included. Clips and stills alike.
TEST(BatchThreads, EachEncoderGetsItsShareOfTheCores) {
  const std::vector<int> cores = testing::first_cores(6);
  if (cores.size() < 6) GTEST_SKIP() << "fewer than 6 cores to run on";
  Stills s;
  const fs::path clip = testing::make_clip(s.tmp / "clip.mkv", 10);
  struct Case {
    int jobs;
    std::vector<int> want;  // each file's count, in the list's order (the order they start)
  };
  const Case cases[] = {{4, {6}},          {1, {6, 6, 6}}, {2, {3, 3, 6}},
                        {4, {2, 2, 2}},    {8, {2, 2, 2}}, {4, {2, 2, 2, 2, 6}},
                        {2, {3, 3, 3, 6}}, {8, {1, 1, 1, 1, 1, 1, 1, 1, 6}}};
  const fs::path sources[] = {clip, s.png, s.jpeg};
  int batch_no = 0;
  for (const Case& c : cases) {
    const int jobs = c.jobs;  // a lambda cannot take a structured binding in every compiler
    SCOPED_TRACE(std::to_string(c.want.size()) + " file(s) at " + std::to_string(jobs) + " jobs");
    testing::BatchHarness h;
    h.ctx.settings.ffmpeg_path = recording_encoder(s.tmp.dir).string();
    std::vector<BatchItem> items;
    const fs::path out = s.tmp / ("batch" + std::to_string(batch_no++));
    for (std::size_t k = 0; k < c.want.size(); ++k) {
      items.push_back(s.item(sources[k % 3]));
      items.back().out_path = out / (std::to_string(k) + "_" + items.back().out_path.filename().string());
    }
    // The batch's own thread runs on six cores; its workers and their encoders inherit that.
    std::thread batch([&] {
      ASSERT_TRUE(testing::pin_this_thread(cores));
      _convert_thread(h.ctx, items, "prores4444", "", jobs);
    });
    batch.join();
    for (std::size_t k = 0; k < items.size(); ++k) {
      const BatchItem& item = items[k];
      SCOPED_TRACE(item.out_path.filename());
      std::vector<std::string> words;
      std::istringstream lines(testing::read_all(item.out_path.parent_path() /
                                                 (partial_path(item.out_path).filename().string() + ".args")));
      for (std::string w; std::getline(lines, w);)
        words.push_back(w);
      ASSERT_FALSE(words.empty());
      std::vector<std::string> counts;
      for (auto at = words.begin(); (at = std::find(at, words.end(), "-threads")) != words.end(); ++at)
        counts.push_back(at + 1 < words.end() ? *(at + 1) : "");
      EXPECT_EQ(counts, std::vector<std::string>(2, std::to_string(c.want[k])));
    }
    std::map<const FileInfo*, P> last;
    for (const StatusMessage& m : testing::drain(h.q))
      if (const auto* st = std::get_if<FileStatusMsg>(&m)) last[st->info.get()] = {st->status, st->note};
    for (const BatchItem& item : items)
      EXPECT_EQ(last[item.info.get()].first, "Done") << item.out_path << ": " << last[item.info.get()].second;
  }
}

}  // namespace
}  // namespace qorconvert
