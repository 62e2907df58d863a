// Running a built encoder command on the real ffmpeg and reading what it wrote with ffprobe.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "text/strings.h"

namespace qorconvert::test {

struct RealEncode {
  platform::ProcessResult result;
  std::filesystem::path out;  // the file to read: the command's own, or the stand-in's
  bool stand_in = false;
};

// Runs `cmd` (an encoder command, its output last) quietly. This ffmpeg may lack an encoder that the
// command names (DXV came to ffmpeg after 5.1): the same command, every filter kept, then runs once
// more with ffv1 in that encoder's place, writing a Matroska file beside the output, so that the
// frame the missing encoder would have been handed can still be read.
inline RealEncode encode_for_real(std::vector<std::string> cmd) {
  cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
  platform::ProcessSpec spec;
  spec.argv = cmd;
  spec.timeout = std::chrono::seconds(60);
  RealEncode e{platform::run_process(spec), cmd.back()};
  if (e.result.exit_code == 0 || e.result.err_tail.find("Unknown encoder '") == std::string::npos) return e;
  const auto c = std::find(cmd.begin(), cmd.end(), "-c:v");
  if (c == cmd.end() || c + 1 == cmd.end()) return e;
  *(c + 1) = "ffv1";
  e.out = cmd.back() + ".stand_in.mkv";
  cmd.back() = e.out.string();
  spec.argv = cmd;
  e.result = platform::run_process(spec);
  e.stand_in = true;
  return e;
}

struct VideoView {
  long long width = 0, height = 0, frames = 0;
  std::string pix_fmt;
};

// ffprobe's view of the first video stream, its frames counted by decoding.
inline VideoView probe_video(const std::filesystem::path& file) {
  platform::ProcessSpec spec;
  spec.argv = {"ffprobe",
               "-v",
               "error",
               "-count_frames",
               "-select_streams",
               "v:0",
               "-show_entries",
               "stream=width,height,nb_read_frames,pix_fmt",
               "-of",
               "default=noprint_wrappers=1",
               file.string()};
  spec.timeout = std::chrono::seconds(60);
  const std::string out = platform::run_process(spec).out;
  VideoView v;
  for (std::string_view rest = out; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string value(text::strip(line.substr(eq + 1)));
    const auto number = [&] { return value.empty() || value == "N/A" ? 0LL : std::stoll(value); };
    if (key == "width") v.width = number();
    if (key == "height") v.height = number();
    if (key == "nb_read_frames") v.frames = number();
    if (key == "pix_fmt") v.pix_fmt = value;
  }
  return v;
}

// The first frame of `file`, decoded by ffmpeg to RGBA bytes, row after row.
inline std::string first_frame_rgba(const std::filesystem::path& file) {
  platform::ProcessSpec spec;
  spec.argv = {"ffmpeg", "-nostdin", "-v",       "error", "-i", file.string(), "-frames:v", "1",
               "-f",     "rawvideo", "-pix_fmt", "rgba",  "-"};
  spec.timeout = std::chrono::seconds(60);
  return platform::run_process(spec).out;
}

}  // namespace qorconvert::test
