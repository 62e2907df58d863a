// Small helpers for tests that run the real ffmpeg and ffprobe on tiny clips.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/temp_dir.h"

namespace qorgenerator::testing {

namespace fs = std::filesystem;

inline platform::ProcessResult run(const std::vector<std::string>& argv,
                                   std::chrono::seconds timeout = std::chrono::seconds(60)) {
  platform::ProcessSpec spec;
  spec.argv = argv;
  spec.timeout = timeout;
  return platform::run_process(spec);
}

// Runs and requires exit code 0, reporting the encoder's error text otherwise.
inline platform::ProcessResult run_ok(const std::vector<std::string>& argv) {
  platform::ProcessResult r = run(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  return r;
}

// One value of the first stream of a kind: "nb_read_frames", "codec_name", "pix_fmt" ...
inline std::string probe_stream(const std::string& path, const std::string& entry,
                                const std::string& stream = "v:0") {
  platform::ProcessResult r = run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                                   "-show_entries", "stream=" + entry, "-of", "default=nw=1:nk=1", path});
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// Whether `ffmpeg -hide_banner -encoders` lists the video encoder `name`, as grep reads its lines.
inline bool lists_video_encoder(const std::string& name) {
  return run({"/bin/sh", "-c", "ffmpeg -hide_banner -encoders 2>/dev/null | grep -qE '^ V[^ ]* +" + name + " '"})
             .exit_code == 0;
}

// RGB24 frames of a lavfi source or a file, decoded in full.
inline std::string rgb_frames(const std::vector<std::string>& input_args, const std::string& vf = {},
                              int frames = 1) {
  std::vector<std::string> argv{"ffmpeg", "-v", "error"};
  argv.insert(argv.end(), input_args.begin(), input_args.end());
  if (!vf.empty()) argv.insert(argv.end(), {"-vf", vf});
  if (frames > 0) argv.insert(argv.end(), {"-frames:v", std::to_string(frames)});
  argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  return run_ok(argv).out;
}

struct Rgb {
  int r, g, b;
};
inline Rgb pixel(const std::string& frame, int width, int x, int y) {
  std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return {static_cast<unsigned char>(frame[i]), static_cast<unsigned char>(frame[i + 1]),
          static_cast<unsigned char>(frame[i + 2])};
}

// framemd5 lines of a lavfi source as RGB, one per frame.
inline std::vector<std::string> frame_hashes(const std::string& source) {
  auto r = run_ok({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, "-pix_fmt", "rgb24", "-f", "framemd5", "-"});
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = r.out.find('\n', pos)) != std::string::npos) {
    std::size_t start = r.out.rfind('\n', pos - 1);
    std::string line = r.out.substr(start == std::string::npos ? 0 : start + 1,
                                    pos - (start == std::string::npos ? 0 : start + 1));
    if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
    ++pos;
  }
  return out;
}

// Where sounds start, as ffmpeg's silencedetect (-40 dB, 0.1 s) ends each silence; the end of a
// trailing silence at the end of the audio (`audio_seconds`) is no sound and is left out.
inline std::vector<double> sound_starts(const std::string& clip, double audio_seconds) {
  platform::ProcessSpec spec;
  spec.argv = {"ffmpeg", "-hide_banner", "-nostats", "-i", clip, "-af", "silencedetect=n=-40dB:d=0.1",
               "-f",     "null",         "-"};
  spec.timeout = std::chrono::seconds(60);
  spec.stderr_tail_bytes = SIZE_MAX;
  const std::string err = platform::run_process(spec).err_tail;
  std::vector<double> starts;
  const std::regex re("silence_end: ([0-9.]+)");
  for (std::sregex_iterator it(err.begin(), err.end(), re), end; it != end; ++it) {
    const double e = std::stod((*it)[1]);
    if (e < audio_seconds - 0.05) starts.push_back(e);
  }
  return starts;
}

}  // namespace qorgenerator::testing
