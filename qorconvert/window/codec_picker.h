// The codec chooser's list: every codec the converter can target, in titled groups with a one-line
// explanation and a lower-case search text per entry, and the word search over it. No Tk here: the
// picker window (app_codec_picker.cpp, a member of RaraViduzevApp) renders what these return.
//
// Threads: any; the functions keep no state.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/encoder_list.h"
#include "qorconvert/core/settings_file.h"

namespace qorconvert {

struct CodecIndexEntry {
  std::string value;        // stored on a pick: encoder name, "notchlc", "wav" or "ame:" + id
  std::string explanation;  // may be empty
  std::string haystack;     // lower-case search text
};

struct CodecIndexGroup {
  std::string title;
  std::string description;  // may be empty
  std::vector<CodecIndexEntry> entries;
};

// The curated groups, then "Your AME codecs" (when there are custom targets), then "All ffmpeg
// encoders" (when any encoder is left over).
using CodecSearchIndex = std::vector<CodecIndexGroup>;

// The installed ffmpeg's encoder list, read as every tool reads it (see platform/encoder_list.h).
using platform::ffmpeg_video_encoders;
using platform::parse_video_encoders;

// The encoders offered when ffmpeg cannot be asked for its own list.
inline constexpr std::array<std::string_view, 26> FALLBACK_ENCODERS = {
    "libx264",   "libx265", "h264_nvenc", "hevc_nvenc", "h264_qsv",  "hevc_qsv",   "h264_amf",
    "hevc_amf",  "mpeg4",   "libxvid",    "prores",     "prores_ks", "dnxhd",      "qtrle",
    "mjpeg",     "png",     "apng",       "gif",        "libvpx",    "libvpx-vp9", "libaom-av1",
    "libsvtav1", "ffv1",    "huffyuv",    "ffvhuff",    "utvideo"};

// `names` without duplicates in byte order, or the fallback list (sorted) when `names` is empty.
std::vector<std::string> sorted_encoder_list(std::vector<std::string> names);

CodecSearchIndex build_codec_search_index(const std::vector<std::string>& video_encoders,
                                          const std::vector<CustomAmeCodec>& custom);

// The words of a search text: lower-cased (Unicode) and split at runs of white space (Unicode, as
// Python's str.split sees it), no empty words. The codec picker, the file list's filter and the two
// list windows search with these.
std::vector<std::string> search_terms(std::string_view query);

// The groups with at least one entry whose haystack holds every term, each with only those entries,
// in index order; with no terms, every group with entries.
CodecSearchIndex filter_codec_index(const CodecSearchIndex& index, const std::vector<std::string>& terms);

// The wheel's scroll in "units" for a <MouseWheel> delta: -(delta / 120), cut toward zero.
int wheel_units(int delta);

}  // namespace qorconvert
