// What a batch's outputs are judged by, on real ffmpeg: an output that ends before its source is not
// passed for a conversion, the batch starts no process beside each file's encoder, and every route
// that writes (encodes, stills, key mattes, copies, copy-only mode, the join of a reverse, the Media
// Encoder intermediate and watch-folder copies) fails on a full disk or a read-only folder with the
// output's own name and cause, keeping the older file; and a batch ends only once every file has had
// its turn. Outputs are read with ffprobe and the folder's listing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/ame_pipeline.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/test_support.h"
#include "testing/small_disk.h"
#include "testing/unprivileged.h"
#include "text/strings.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using P = std::pair<std::string, std::string>;
using namespace std::chrono_literals;

using Harness = testing::BatchHarness;

long long frames_of(const fs::path& p) {
  const std::string n = testing::stream_info(p, "v").at("nb_read_frames");
  return n.empty() ? -1 : std::stoll(n);
}

// ---- An output that ends before its source ----

struct CutCase {
  const char* name;
  std::vector<std::string> codec;  // the source's, written with its index first so that half of it reads
};

TEST(EndsEarly, ACutSourceIsAFailureWithBothFiguresAndItsOutputStays) {
  const std::vector<CutCase> cases = {
      {"clip.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
      {"clip.mov", {"-c:v", "prores_ks", "-profile:v", "0", "-c:a", "pcm_s16le"}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    Harness h;
    const fs::path whole = tmp / ("whole-" + std::string(c.name)), cut = tmp / c.name;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25", "-f", "lavfi", "-i",
                                     "sine=r=48000", "-frames:v", "90", "-t", "3.6"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.insert(args.end(), {"-movflags", "+faststart", whole.string()});
    testing::ffmpeg(args);
    const std::string bytes = testing::read_all(whole);
    testing::write_all(cut, bytes.substr(0, bytes.size() / 2));
    const FileRef f = testing::probed_record(cut);
    ASSERT_NEAR(f->duration, 3.6, 0.05);  // the header still says the whole length
    const fs::path out = tmp / "out/clip.mov";
    std::vector<StatusMessage> msgs;
    _task(h.ctx, {f, {}, out}, "hap", "");
    msgs = testing::drain(h.q);
    const auto st = testing::statuses(msgs);
    ASSERT_FALSE(st.empty());
    const long long written = frames_of(out);
    ASSERT_GT(written, 0);
    ASSERT_LT(written, 81);
    EXPECT_EQ(st.back(), (P{"Error", std::to_string(written) + " of 90 frames: the source ends early"}));
    // The output stays, and the message names it for the record.
    const auto* last = std::get_if<FileStatusMsg>(&msgs.back());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->output, std::optional(out.string()));
    EXPECT_FALSE(fs::exists(partial_path(out)));
    // The whole source converts as ever.
    EXPECT_EQ(h.run({testing::probed_record(whole), {}, tmp / "out/whole.mov"}).back(), (P{"Done", "  OK"}));
    EXPECT_EQ(frames_of(tmp / "out/whole.mov"), 90);
  }
}

// ---- No process beside the encoders ----

// A batch of converted clips starts one encoder per clip and not one ffprobe: the check that each
// output holds something reads the encoder's own report and the file's header.
TEST(BatchProcesses, OneEncoderPerClipAndNothingElse) {
  TempFolder tmp;
  const fs::path log = tmp / "runs.log";
  const auto logged = [&](const char* name, const char* real) {
    const fs::path p = tmp / name;
    std::ofstream(p) << "#!/bin/sh\necho " << name << " >> '" << log.string() << "'\nexec " << real << " \"$@\"\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  Harness h;
  h.ctx.settings.ffmpeg_path = logged("ffmpeg", "ffmpeg");
  h.ctx.settings.ffprobe_path = logged("ffprobe", "ffprobe");
  std::vector<BatchItem> items;
  for (int i = 0; i < 6; ++i) {
    const fs::path src = tmp / ("clip" + std::to_string(i) + ".mov");
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=96x64:r=50:d=0.3", "-f", "lavfi", "-i", "sine=d=0.3", "-c:v",
                     "qtrle", "-c:a", "pcm_s16le", src.string()});
    items.push_back({testing::probed_record(src), {}, tmp / ("out/clip" + std::to_string(i) + ".mov")});
  }
  // One of them trimmed in frames, which the command counts at the probed rate.
  items[2].ov.trim_start = "00:00:00:05";
  _convert_thread(h.ctx, items, "hap", "", 4);
  EXPECT_EQ(testing::done_outputs(testing::drain(h.q)).size(), items.size());
  std::ifstream in(log);
  std::vector<std::string> runs;
  for (std::string l; std::getline(in, l);)
    runs.push_back(l);
  EXPECT_EQ(runs, std::vector<std::string>(items.size(), "ffmpeg"));
}

// ---- Every file has its turn ----

// A Skip taken back after the workers passed the file: the batch converts it before it ends, so a
// file of the batch never stays waiting behind a "Done". Each encode waits at a gate of its own.
TEST(BatchTurns, AFileTakenBackAfterItsTurnPassedIsConvertedBeforeTheEnd) {
  TempFolder tmp;
  const fs::path enc = tmp / "gated_ffmpeg";
  std::ofstream(enc) << "#!/bin/sh\nfor a; do last=$a; done\nname=$(basename \"$last\")\n: > '" << tmp.dir.string()
                     << "'/started.$name\ni=0\nwhile [ ! -e '" << tmp.dir.string()
                     << "'/gate.$name ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                     << testing::STAND_IN_OUTPUT;
  fs::permissions(enc, fs::perms::owner_all);
  Harness h;
  h.ctx.settings.ffmpeg_path = enc.string();
  std::vector<BatchItem> items;
  const fs::path src = testing::make_clip(tmp / "in.mkv", 2, false);
  for (int i = 0; i < 4; ++i)
    items.push_back({testing::probed_record(src), {}, tmp / ("out/o" + std::to_string(i) + ".mov")});
  const auto name = [&](int i) { return partial_path(items[i].out_path).filename().string(); };
  const auto started = [&](int i) { return fs::exists(tmp / ("started." + name(i))); };
  const auto open_gate = [&](int i) { testing::write_all(tmp / ("gate." + name(i)), ""); };
  queue_for_batch(items);
  std::thread batch([&] { _convert_thread(h.ctx, items, "hap", "", 2); });
  ASSERT_TRUE(test::wait_until([&] { return started(0) && started(1); }));
  ASSERT_TRUE(withdraw_from_batch({items[2].info}, true));
  open_gate(0);
  // The worker that finished the first file passed the withdrawn one and started the last.
  ASSERT_TRUE(test::wait_until([&] { return started(3); }));
  EXPECT_FALSE(started(2));
  requeue_in_batch({items[2].info});
  for (int i : {1, 3, 2})
    open_gate(i);
  batch.join();
  const auto msgs = testing::drain(h.q);
  EXPECT_TRUE(std::holds_alternative<ConvertDoneMsg>(msgs.back()));
  EXPECT_EQ(testing::done_outputs(msgs).size(), 4u);
  for (const BatchItem& item : items)
    EXPECT_TRUE(fs::exists(item.out_path)) << item.out_path;
}

// ---- Write failures ----

struct DiskRoute {
  const char* name;
  // Writes into `dir` (on the full disk) and gives the file's last status and note; `older` is the file
  // at the output's name before, which must stay.
  std::function<P(Harness&, const fs::path& dir)> run;
  const char* output;  // the output's name in `dir`, which the message names
};

// Every route that writes meets a full disk for real (a tmpfs of the test's own, filled up): the file
// fails with the output's name and "the disk is full", the older file at that name stays as it was,
// and no temporary is left. The next file on the same disk is told the same, not that it holds no
// frames.
TEST(WriteFailures, EveryRouteOntoAFullDiskSaysSoAndKeepsTheOlderFile) {
  TempFolder tmp;
  QOR_SMALL_DISK_OR_SKIP(disk, tmp / "disk", 4 << 20);
  const fs::path clip = tmp / "clip.mkv", alpha = tmp / "alpha.mov", still = tmp / "still.png";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=256x256:r=25:d=0.4", "-f", "lavfi", "-i", "sine=d=0.4", "-c:v",
                   "ffv1", "-c:a", "pcm_s16le", clip.string()});
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=256x256:r=25:d=0.4,format=rgba,colorchannelmixer=aa=0.5",
                   "-c:v", "png", alpha.string()});
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=512x512", "-frames:v", "1", still.string()});
  const auto item = [](const fs::path& src, const fs::path& out, FileOverrides ov = {}) {
    return BatchItem{testing::probed_record(src), std::move(ov), out, true};
  };
  FileOverrides copy, reverse, key;
  copy.action = "copy";
  reverse.reverse = true;
  key.key_mode = "key";
  const std::vector<DiskRoute> routes = {
      {"encode", [&](Harness& h, const fs::path& d) { return h.run(item(clip, d / "clip.mov")).back(); }, "clip.mov"},
      {"next encode", [&](Harness& h, const fs::path& d) { return h.run(item(clip, d / "next.mov")).back(); },
       "next.mov"},
      {"still", [&](Harness& h, const fs::path& d) { return h.run(item(still, d / "still.mov")).back(); }, "still.mov"},
      {"key matte", [&](Harness& h, const fs::path& d) { return h.run(item(alpha, d / "key.mov", key)).back(); },
       "key.mov"},
      {"reverse join",
       [&](Harness& h, const fs::path& d) { return h.run(item(clip, d / "rev.mov", reverse)).back(); }, "rev.mov"},
      {"copy", [&](Harness& h, const fs::path& d) { return h.run(item(clip, d / "copy.mov", copy)).back(); },
       "copy.mkv"},
      {"copy-only",
       [&](Harness& h, const fs::path& d) {
         _copy_only_thread(h.ctx, {item(clip, d / "only.mkv")});
         return testing::statuses(testing::drain(h.q)).back();
       },
       "only.mkv"},
      {"watch-folder copy",
       [&](Harness& h, const fs::path& d) {
         try {
           _copy_into_watch(h.ctx.run, clip, d / "job.mkv");
         } catch (const std::exception& e) {
           return P{"Error", e.what()};
         }
         return P{"Done", ""};
       },
       "job.mkv"},
      {"Media Encoder intermediate",
       [&](Harness& h, const fs::path& d) {
         AmeJobEnv env;
         env.run = h.ctx.run;
         env.convert = h.ctx.settings;
         env.settings.watch_in = (d / "nlc").string();
         const FileRef f = testing::probed_record(clip);
         _encode_notchlc_via_ame(env, f, clip, tmp / "ame-out.mov", {}, f->duration, false);
         return testing::statuses(testing::drain(h.q)).back();
       },
       ""},
  };
  disk.fill(16 * 1024);
  for (const DiskRoute& r : routes) {
    SCOPED_TRACE(r.name);
    Harness h;
    const fs::path dir = disk.path();
    const fs::path older = dir / r.output;
    if (*r.output) testing::write_all(older, "older file");
    const P got = r.run(h, dir);
    EXPECT_EQ(got.first, "Error");
    EXPECT_NE(got.second.find("the disk is full (No space left on device)"), std::string::npos) << got.second;
    EXPECT_EQ(got.second.find("holds no frames"), std::string::npos) << got.second;
    EXPECT_EQ(got.second.find(".qorpart"), std::string::npos) << got.second;
    EXPECT_EQ(got.second.find(".tmppart"), std::string::npos) << got.second;
    if (*r.output) {
      EXPECT_EQ(got.second.rfind("Cannot write " + older.string() + ": ", 0), 0u) << got.second;
      EXPECT_EQ(testing::read_all(older), "older file");
      fs::remove(older);
    } else {
      // The intermediate by the name Media Encoder would have picked up.
      EXPECT_EQ(got.second.rfind("Cannot write " + (dir / "nlc/qorconv_").string(), 0), 0u) << got.second;
    }
    // Nothing but the filler is left on the disk.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(disk.path()))
      if (e.is_regular_file() && e.path().filename() != "filler") left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

// A folder the encoder may not write in (the test runs that part as "nobody", whom the folder's mode
// refuses): an encode and a copy say so with the output's name, not the hidden temporary's.
TEST(WriteFailures, AReadOnlyFolderNamesTheOutput) {
  TempFolder tmp;
  ::chmod(tmp.dir.c_str(), 0755);
  const fs::path clip = testing::make_clip(tmp / "clip.mkv", 10, true);
  ::chmod(clip.c_str(), 0644);
  const fs::path out = tmp / "out";
  fs::create_directories(out);
  ::chmod(out.c_str(), 0555);
  FileOverrides copy;
  copy.action = "copy";
  const FileRef f = testing::probed_record(clip);
  const auto [code, said] = qor::test::as_unprivileged([&](std::string& text) {
    Harness h;
    // The notes as the row shows them, stripped.
    text = std::string(text::strip(h.run({f, {}, out / "clip.mov"}).back().second)) + "\n" +
           std::string(text::strip(h.run({f, copy, out / "copy.mov"}).back().second));
    return 0;
  });
  ASSERT_EQ(code, 0) << said;
  EXPECT_EQ(said, "Cannot write " + (out / "clip.mov").string() + ": Permission denied\nCannot write " +
                      (out / "copy.mkv").string() + ": Permission denied");
  EXPECT_TRUE(fs::is_empty(out));
}

// The reason a failed file shows leads with the encoder's cause, without ffmpeg's "[name @ 0x...]"
// context before it, and it keeps its lines alone (kept_error_text), without the last line break.
TEST(WriteFailures, OneLineReasonsLeadWithTheCause) {
  TempFolder tmp;
  const fs::path enc = tmp / "failing_ffmpeg";
  std::ofstream(enc) << "#!/bin/sh\necho '[pcm_s16le @ 0x55d1c0a7e2c0] Invalid sample rate 0' >&2\nexit 1\n";
  fs::permissions(enc, fs::perms::owner_all);
  Harness h;
  h.ctx.settings.ffmpeg_path = enc.string();
  EXPECT_EQ(h.run({testing::probed_record(testing::make_clip(tmp / "clip.mkv", 5, true)), {}, tmp / "out/clip.wav"}, "wav").back(),
            (P{"Error", "Invalid sample rate 0"}));
}

}  // namespace
}  // namespace qorconvert
