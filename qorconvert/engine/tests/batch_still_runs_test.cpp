// Stills through the batch with real ffmpeg: damaged ones (the damages users' files have) fail at
// once with one line and the batch goes on; an encoder that stands still is stopped and the files
// behind it run; a still's row moves with its frames; and each encoder of a batch gets its share of
// the cores. Outputs are read back with ffprobe.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/encoder_end.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/tests/engine_support.h"
#include "testing/damaged_stills.h"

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

// An encoder that makes no progress on a still (this one, ffmpeg for the others, never starts on it)
// is stopped once the limit passes; its row says why, and the files behind it convert. The limit is
// far beyond what the real encodes of these small stills take between two reports.
TEST(BatchStillRuns, AStuckEncoderIsStoppedAndTheFilesBehindItRun) {
  Stills s;
  const fs::path stuck = s.tmp / "stuck.png";
  fs::copy_file(s.png, stuck);
  const fs::path encoder = s.tmp / "ffmpeg_stuck_on_one";
  std::ofstream(encoder) << "#!/bin/sh\nfor a; do case \"$a\" in *stuck.png) exec sleep 600;; esac; done\n"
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
// cores divided by the jobs, rounded up, for its picture's decoder and its encoder.
TEST(BatchThreads, EachEncoderGetsItsShareOfTheCores) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE && cores.size() < 6; ++c)
    if (CPU_ISSET(c, &all)) cores.push_back(c);
  if (cores.size() < 6) GTEST_SKIP() << "fewer than 6 cores to run on";
  Stills s;
  const fs::path clip = testing::make_clip(s.tmp / "clip.mkv", 10);
  const std::pair<int, int> cases[] = {{1, 6}, {2, 3}, {4, 2}, {8, 1}};
  for (const auto& [parallel, want] : cases) {
    const int jobs = parallel;  // a lambda cannot take a structured binding in every compiler
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    testing::BatchHarness h;
    h.ctx.settings.ffmpeg_path = recording_encoder(s.tmp.dir).string();
    std::vector<BatchItem> items;
    for (const fs::path& src : {clip, s.png, s.jpeg}) {
      items.push_back(s.item(src));
      items.back().out_path = s.tmp / ("jobs" + std::to_string(jobs)) / items.back().out_path.filename();
    }
    // The batch's own thread runs on six cores; its workers and their encoders inherit that.
    std::thread batch([&] {
      cpu_set_t six;
      CPU_ZERO(&six);
      for (int c : cores)
        CPU_SET(c, &six);
      ASSERT_EQ(sched_setaffinity(0, sizeof six, &six), 0);
      _convert_thread(h.ctx, items, "prores4444", "", jobs);
    });
    batch.join();
    for (const BatchItem& item : items) {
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
      EXPECT_EQ(counts, std::vector<std::string>(2, std::to_string(want)));
    }
    for (const auto& [name, status] : last_statuses(testing::drain(h.q)))
      EXPECT_EQ(status.first, "Done") << name << ": " << status.second;
  }
}

}  // namespace
}  // namespace qorconvert
