// The converter's settings file "qorconvert_config.json": its record, its exact text form, the
// rules that read a stored object back member by member, and the file's reading and keeping aside.
// No Tk; the application object moves values between this record and its Tk variables.
//
// Threads: pure functions of their arguments and the file; any thread, one call per file at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorconvert {

// One user-named Media Encoder target; "ame:" + id selects it as a codec value.
struct CustomAmeCodec {
  std::string id;
  std::string name;
  std::string in;
  std::string out;
  bool no_prores = false;
  std::string alpha_in;
  std::string alpha_out;
  bool operator==(const CustomAmeCodec&) const = default;
};

// The 31 stored settings, declared in the order the file holds them; the initializers are the
// defaults the program starts with.
struct ConverterConfig {
  std::string source;
  std::string output;
  std::string codec = "hap";
  std::string scale = "original";
  std::string custom_w = "1920";
  std::string custom_h = "1080";
  std::string dxv_alpha = "hap_alpha";
  std::string jobs = "2";
  std::string dlg_geometry;
  std::string audio = "auto";
  bool copy_match = true;
  std::string alpha_force = "auto";
  std::string key_mode = "off";
  std::string hap_chunks = "1";
  std::string wav_fmt = "16";
  bool folder_view = false;
  std::string ame_watch_in;
  std::string ame_watch_out;
  std::string ame_alpha_in;
  std::string ame_alpha_out;
  std::string alpha_route = "on";
  std::string ame_jobs = "8";
  std::string ame_timeout = "900";
  std::string notchlc_decode = "ffmpeg";
  std::string ame_decode_in;
  std::string ame_decode_out;
  std::string ame_dxv_in;
  std::string ame_dxv_out;
  bool notchlc_no_prores = false;
  bool dxv_no_prores = false;
  std::vector<CustomAmeCodec> ame_custom;
  bool operator==(const ConverterConfig&) const = default;
};

// The member names in file order (31).
extern const std::vector<std::string_view> CONFIG_KEYS;

// The file's text: one object of the 31 members in order, indent 2, ASCII-only with \uXXXX escapes,
// LF line breaks, no line break after the closing brace.
std::string config_to_text(const ConverterConfig& config);

// What reading a stored object gives.
struct ConfigReadResult {
  // The settings after the read: members the file leaves unset keep the values of `current`.
  ConverterConfig config;
  // Members whose check left the value in effect untouched: then the variable is not written.
  bool source_set = false;
  bool output_set = false;
  bool jobs_set = false;
  // A member held a value of the wrong kind or outside its allowed set; the stored file then holds
  // something the next write would drop, so it is kept aside before that write.
  bool suspect = false;
  std::string suspect_key;  // the first such member
};

// Reads the stored text against the settings in effect. None when the text can't be used at all
// (not UTF-8, a byte-order mark, not JSON, a top level that is not an object).
std::optional<ConfigReadResult> read_config_text(std::string_view text, const ConverterConfig& current);

// Reads `path` as the program starts, with the checked reader (a regular file of at most the start
// files' limit: a pipe, a device, a folder or a huge file under the name is never waited on or read
// to its end); none when nothing could be taken from it. A file that cannot be used at all (refused,
// unreadable, not UTF-8 JSON, a byte-order mark, not an object) is set aside at once
// (platform::set_aside_start_file), so the start goes on with the defaults and the window can tell.
// A file whose values do not all fit is copied beside at once (platform::keep_start_copy) and told
// the same way. Either one that could not be kept is kept by the first write over it
// (platform::replace_start_file). Never throws.
std::optional<ConfigReadResult> read_config_file(const std::filesystem::path& path,
                                                 const ConverterConfig& current);
// The lines that tell which of the converter's start files (the settings and registry files) were
// set aside as it started, one a line; "" when none. Each is told once.
std::string config_start_notice();

// Whether `name` reads as an ffmpeg encoder name: 1 to 64 lower-case letters, digits, "_" and "-",
// beginning with a letter or digit ("libtheora", "libvpx-vp9", "h264_v4l2m2m"). The settings file
// keeps such a codec, picked from the encoders this ffmpeg offers, before that list is known.
bool is_encoder_name(std::string_view name);
// The codec to use once this ffmpeg's encoder list is known: `codec` when the fixed tables name it,
// it selects a Media Encoder target ("ame:..."), or `encoders` lists it; else "hap".
std::string codec_for_encoders(std::string_view codec, const std::vector<std::string>& encoders);

// A fresh target id: the first 8 lower-case hexadecimal digits of a random version-4 UUID.
std::string new_ame_id();

}  // namespace qorconvert
