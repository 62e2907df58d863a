// What the tests of the pixel-map exports share: the host the converter gives the tool (the encoder,
// the converter's own encoder command and a SOURCE text), what outside readers make of an exported
// file, and a look at a file's bytes and a folder's names.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "qorconvert/engine/command_builder.h"
#include "qorpixelmap/render/export_host.h"
#include "raster/tests/pil_reference.h"
#include "testing/ffmpeg_listing.h"

namespace qorpixelmap::testing {

inline ExportHost converter_host(const std::filesystem::path& source = {}) {
  ExportHost h;
  h.ffmpeg_path = [] { return std::string("ffmpeg"); };
  h.source_text = [source] { return source.string(); };
  h.build_cmd = [](const std::filesystem::path& src, const std::filesystem::path& dst, const std::string& codec,
                   bool has_alpha, const std::map<std::string, std::string>& overrides) {
    qorconvert::ConvertSettings s;
    s.ffmpeg_path = "ffmpeg";
    qorconvert::FileOverrides ov;
    for (const auto& [k, v] : overrides) {
      if (k == "scale_mode") ov.scale_mode = v;
      if (k == "audio") ov.audio = v;
    }
    return qorconvert::_build_cmd(s, src, dst, codec, has_alpha, &ov);
  };
  return h;
}

// What a user meets in an exported file: Pillow's mode and size of a still ("RGBA (512, 256)"), or
// ffprobe's codec, size and decoded frames of a video ("h264,512,256,25"), with the reader's errors.
inline std::string read_back(const std::filesystem::path& file, const std::string& codec) {
  using raster::testing::run;
  if (codec == "png")
    return run(std::string(raster::testing::kPython) + " -c 'from PIL import Image; m = Image.open(\"" +
               file.string() + "\"); m.load(); print(m.mode, m.size)' 2>&1");
  return run("ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames "
             "-of csv=p=0 '" + file.string() + "' 2>&1");
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::set<std::string> file_names(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

}  // namespace qorpixelmap::testing
