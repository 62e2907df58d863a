// What the pixel-map tool needs of the converter that hosts it: the encoder and its command for video
// export, and the SOURCE field for Auto-Export. The host fills one in when it opens the tool.
//
// Threads: its members are called on the UI thread, where the host's fields live.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qorpixelmap {

// What video export needs of the host converter. Null members mean the host lacks that part.
struct ExportHost {
  // The encoder executable; empty when unknown.
  std::function<std::string()> ffmpeg_path;
  // The SOURCE text as shown; null: the host has no source field.
  std::function<std::string()> source_text;
  // The converter's encoder command for a still PNG `src` into `dst`.
  std::function<std::vector<std::string>(const std::filesystem::path& src, const std::filesystem::path& dst,
                                         const std::string& codec, bool has_alpha,
                                         const std::map<std::string, std::string>& overrides)>
      build_cmd;
};

inline const std::string VIDEO_HOST_MESSAGE =
    "Video export needs QOR Pixelmap to be opened from inside QOR Convert (it re-uses QOR Convert's own "
    "FFmpeg encoder for DXV3/HAP/HAP Q/ProRes 4444/H.264, to guarantee an identical result). PNG export "
    "always works standalone.";

}  // namespace qorpixelmap
