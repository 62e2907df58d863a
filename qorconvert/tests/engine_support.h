// Helpers of the conversion-engine tests: a private temporary folder, tiny clips made with lavfi,
// ffprobe and framemd5 read-outs, and the messages a worker posted.
#pragma once

#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/core/records.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"
#include "text/strings.h"

namespace qorconvert::testing {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path dir;
  explicit TempFolder(const std::string& prefix = "qc_engine_") {
    std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    dir = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path operator/(const std::string& name) const { return dir / name; }
};

// The first `n` cores this process may run on; fewer when it has fewer.
inline std::vector<int> first_cores(std::size_t n) {
  cpu_set_t all;
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof all, &all) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE && cores.size() < n; ++c)
    if (CPU_ISSET(c, &all)) cores.push_back(c);
  return cores;
}
// Holds the calling thread (and what it starts) to `cores`.
inline bool pin_this_thread(const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores)
    CPU_SET(c, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

inline platform::ProcessResult run(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(60);
  spec.stderr_tail_bytes = 20000;
  return platform::run_process(spec);
}

// Runs ffmpeg with "-v error -y" and the given arguments; fails the test when it fails.
inline void ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const platform::ProcessResult r = run(argv);
  ASSERT_EQ(r.exit_code, 0) << r.err_tail;
}

// A 64x64 clip of `frames` frames at 25 fps from testsrc2, with a sine tone unless `audio` is false.
inline fs::path make_clip(const fs::path& out, int frames = 10, bool audio = true,
                          std::vector<std::string> codec = {"-c:v", "ffv1"}) {
  const std::string d = std::to_string(frames / 25.0);
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=" + d};
  if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + d});
  args.insert(args.end(), codec.begin(), codec.end());
  if (audio && std::find(codec.begin(), codec.end(), "-c:a") == codec.end())
    args.insert(args.end(), {"-c:a", "pcm_s16le"});
  args.push_back(out.string());
  ffmpeg(args);
  return out;
}

// The first stream of kind "v" or "a": its entries as ffprobe prints them (codec_name, width, ...),
// with nb_read_frames counted by decoding. Empty when there is no such stream.
inline std::map<std::string, std::string> stream_info(const fs::path& file, const std::string& kind) {
  const platform::ProcessResult r =
      run({"ffprobe", "-v", "quiet", "-count_frames", "-select_streams", kind + ":0", "-show_entries",
           "stream=codec_name,codec_tag_string,width,height,pix_fmt,nb_read_frames,sample_rate", "-of",
           "default=noprint_wrappers=1", file.string()});
  std::map<std::string, std::string> out;
  std::string_view rest = r.out;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos)
      out[std::string(line.substr(0, eq))] = std::string(text::strip(line.substr(eq + 1)));
  }
  return out;
}

// The md5 of every decoded video frame, in order.
inline std::vector<std::string> frame_md5s(const fs::path& file) {
  const platform::ProcessResult r =
      run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-f", "framemd5", "-"});
  std::vector<std::string> out;
  std::string_view rest = r.out;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t comma = line.rfind(',');
    out.emplace_back(text::strip(line.substr(comma + 1)));
  }
  return out;
}

inline std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
inline void write_all(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// The shell line a stand-in encoder ends well with: a WAV of one sample at its last argument ("$last"),
// the smallest file that holds something, since an output without a single frame or sample is a
// failed conversion.
inline const std::string STAND_IN_OUTPUT =
    "printf 'RIFF\\046\\000\\000\\000WAVEfmt \\020\\000\\000\\000\\001\\000\\001\\000\\100\\037\\000"
    "\\000\\200\\076\\000\\000\\002\\000\\020\\000data\\002\\000\\000\\000\\000\\000' > \"$last\"\n";

// A stand-in encoder in `dir`: each run marks itself alive (a marker file), notes how many runs are
// alive, works a little, writes STAND_IN_OUTPUT at its last argument and ends. With `want` above 1 the
// first runs wait (up to 10 s) until `want` of them are alive at once before they note the count, so
// a test can show that a bound is reached whatever the machine's speed; once reached, no run waits.
inline fs::path counting_encoder(const fs::path& dir, int want = 1) {
  const fs::path script = dir / "fake_ffmpeg";
  const std::string d = "\"" + dir.string();  // opens a quoted path; each use closes it
  const std::string count = "n=$(ls " + d + "\" | grep -c '^run\\.')\n";
  std::ofstream(script) << "#!/bin/sh\ntouch " << d << "/run.$$\"\n"
                        << count << "i=0\nwhile [ ! -e " << d << "/reached\" ] && [ $n -lt " << want
                        << " ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); " << count << "done\n"
                        << "[ $n -ge " << want << " ] && touch " << d << "/reached\"\n"
                        << "echo $n >> " << d << "/counts\"\nsleep 0.2\nfor a; do last=$a; done\n"
                        << STAND_IN_OUTPUT << "rm " << d << "/run.$$\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}
// A stand-in encoder in `dir` that notes its start ("started.<name of its last argument>"), waits for a
// "gate" file in `dir` (up to 60 s), then hands its arguments to the real ffmpeg, or, without
// `real_ffmpeg`, writes STAND_IN_OUTPUT at its last argument.
inline fs::path gated_encoder(const fs::path& dir, bool real_ffmpeg) {
  const fs::path script = dir / "gated_ffmpeg";
  const std::string d = dir.string();
  std::ofstream(script) << "#!/bin/sh\nfor a; do last=$a; done\n: > \"" << d
                        << "/started.$(basename \"$last\")\"\ni=0\nwhile [ ! -e \"" << d
                        << "/gate\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                        << (real_ffmpeg ? std::string("exec ffmpeg \"$@\"\n") : STAND_IN_OUTPUT);
  fs::permissions(script, fs::perms::owner_all);
  return script;
}
// The numbers of live runs that the stand-in encoder's runs noted, in order.
inline std::vector<int> alive_counts(const fs::path& dir) {
  std::istringstream in(read_all(dir / "counts"));
  std::vector<int> out;
  for (int n; in >> n;)
    out.push_back(n);
  return out;
}

// The outputs that the "Done" messages name, in order ("" for a Done that names none).
inline std::vector<std::string> done_outputs(const std::vector<StatusMessage>& msgs) {
  std::vector<std::string> out;
  for (const StatusMessage& m : msgs)
    if (const auto* s = std::get_if<FileStatusMsg>(&m); s && s->status == "Done")
      out.push_back(s->output.value_or(""));
  return out;
}

// The fractions of the progress messages, in order.
inline std::vector<double> progress_of(const std::vector<StatusMessage>& msgs) {
  std::vector<double> out;
  for (const StatusMessage& m : msgs)
    if (const auto* p = std::get_if<FileProgressMsg>(&m)) out.push_back(p->frac);
  return out;
}

// Whether process `pid` has ended (gone, or a zombie nobody reaped yet) within `limit`.
inline bool wait_gone(int pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
      return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Every message waiting on the queue, in order.
inline std::vector<StatusMessage> drain(SafeQueue<StatusMessage>& q) {
  std::vector<StatusMessage> out;
  while (auto m = q.get_nowait())
    out.push_back(std::move(*m));
  return out;
}

// The (status, note) pairs of the file_status messages.
inline std::vector<std::pair<std::string, std::string>> statuses(const std::vector<StatusMessage>& msgs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const StatusMessage& m : msgs)
    if (const auto* s = std::get_if<FileStatusMsg>(&m)) out.emplace_back(s->status, s->note);
  return out;
}

// The record of `src` as the folder scan makes it, the intake's probe included.
inline FileRef probed_record(const fs::path& src) {
  auto f = std::make_shared<FileInfo>();
  f->path = src.string();
  f->rel_path = src.filename().string();
  f->status = std::string(STATUS_PENDING);
  apply_probe(*f, detect_alpha_and_codec(std::string("ffprobe"), src));
  return f;
}

// A batch context over real ffmpeg with its own queue and cancel token; run() does one file's task
// and gives the (status, note) pairs it posted.
struct BatchHarness {
  SafeQueue<StatusMessage> q;
  platform::CancelToken cancel;
  BatchContext ctx;
  BatchHarness() {
    ctx.settings.ffmpeg_path = "ffmpeg";
    ctx.settings.ffprobe_path = "ffprobe";
    ctx.run = RunContext{&q, &cancel, nullptr};
  }
  std::vector<std::pair<std::string, std::string>> run(const BatchItem& item, std::string codec = "hap",
                                                       std::string dxv_mode = "") {
    _task(ctx, item, codec, dxv_mode);
    return statuses(drain(q));
  }
};

}  // namespace qorconvert::testing
