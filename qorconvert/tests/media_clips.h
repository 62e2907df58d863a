// Tiny media files for the intake tests, made with the real ffmpeg, and ffprobe's own view of them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "qorconvert/tests/test_support.h"
#include "text/json.h"

namespace qorconvert::test {

// Runs ffmpeg with `args` (after "-y -v error") writing `out`; true when it made the file.
inline bool make_media(const std::filesystem::path& out, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.argv = {"ffmpeg", "-y", "-v", "error", "-nostdin"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.argv.push_back(out.string());
  spec.timeout = std::chrono::seconds(60);
  const platform::ProcessResult r = platform::run_process(spec);
  return r.exit_code == 0 && std::filesystem::exists(out);
}

// The lavfi input of a 64x64 picture lasting `seconds`.
inline std::vector<std::string> video_in(const std::string& seconds = "0.4") {
  return {"-f", "lavfi", "-i", "testsrc=s=64x64:r=10:d=" + seconds};
}
inline std::vector<std::string> audio_in(const std::string& seconds = "0.4") {
  return {"-f", "lavfi", "-i", "sine=f=440:sample_rate=8000:d=" + seconds};
}
inline std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What ffprobe itself says of a file, read by a second reader (python3's json) as the oracle.
struct FfprobeView {
  std::string codec;  // first video stream's codec_name
  long long width = 0, height = 0;
  std::string pix_fmt;
  double duration = 0.0;  // the first positive of the video stream's and the container's
  bool audio = false;
};
inline FfprobeView ffprobe_view(const std::filesystem::path& file) {
  const std::string script = R"(
import json, subprocess, sys
d = json.loads(subprocess.run(["ffprobe", "-v", "quiet", "-print_format", "json", "-show_format",
                               "-show_streams", sys.argv[1]], capture_output=True, text=True).stdout or "{}")
st = d.get("streams", [])
v = next((s for s in st if s.get("codec_type") == "video"), {})
dur = 0.0
for c in (v.get("duration"), d.get("format", {}).get("duration")):
    try:
        x = float(c)
    except (TypeError, ValueError):
        continue
    if x > 0:
        dur = x
        break
print(json.dumps({"codec": v.get("codec_name", ""), "width": v.get("width", 0), "height": v.get("height", 0),
                  "pix_fmt": v.get("pix_fmt", ""), "duration": dur,
                  "audio": any(s.get("codec_type") == "audio" for s in st)}))
)";
  const auto j = text::json_loads(python(script, {file.string()}));
  FfprobeView v;
  if (!j) return v;
  v.codec = (*j)["codec"].get<std::string>();
  v.width = (*j)["width"].get<long long>();
  v.height = (*j)["height"].get<long long>();
  v.pix_fmt = (*j)["pix_fmt"].get<std::string>();
  v.duration = (*j)["duration"].get<double>();
  v.audio = (*j)["audio"].get<bool>();
  return v;
}

// A palette PNG whose first palette entry is transparent (a tRNS chunk), written by python3's zlib.
inline void write_palette_png(const std::filesystem::path& out, int w, int h, bool with_trns) {
  const std::string script = R"(
import struct, sys, zlib
w, h, trns = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1"
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
raw = b"".join(b"\x00" + bytes((x + y) % 2 for x in range(w)) for y in range(h))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 3, 0, 0, 0))
png += chunk(b"PLTE", b"\x00\x00\x00\xff\xff\xff")
if trns:
    png += chunk(b"tRNS", b"\x00")
png += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
)";
  python(script, {out.string(), std::to_string(w), std::to_string(h), with_trns ? "1" : "0"});
}

}  // namespace qorconvert::test
