// The generator's ffmpeg command lines: logo and text overlays (their texts escaped with
// core/filter_text), codec arguments, and the complete argument lists of pattern
// clips, pattern clips with LTC audio, and A/V-sync clips. Every command is an argument
// vector (never a shell line) with the executable first and the output path last.
//
// Threads: all builders are pure apart from the Align Grid's temporary label image, which
// each call makes under a name of its own; they run on the render worker and the
// accurate-preview worker at the same time. `render_pattern_with_ltc` runs the encoder and
// blocks its caller.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/encoder_end.h"
#include "platform/files.h"
#include "platform/process.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/ltc.h"
#include "qorgenerator/core/output_error.h"
#include "qorgenerator/engine/avsync_layout.h"
#include "qorgenerator/patterns/patterns.h"

namespace qorgenerator {

// ---------------------------------------------------------------------------------------
// Logo and text overlays
// ---------------------------------------------------------------------------------------

using CenterPoint = std::pair<double, double>;

std::pair<std::string, std::string> _logo_overlay_xy(std::string_view position, double padding,
                                                     std::optional<CenterPoint> custom_xy = std::nullopt);
std::pair<std::string, std::string> _drawtext_xy(std::string_view position, double padding,
                                                 std::optional<CenterPoint> custom_xy = std::nullopt);

// Extra input arguments and the graph fragment (reading [0:v] and the logo's input, ending
// in [vout]); no fragment when no logo is composited.
struct LogoResult {
  std::vector<std::string> inputs;
  std::optional<std::string> graph;
};

// The logo file must be an existing regular file; it is given to the encoder by its
// absolute path (std::invalid_argument "logo file not found: '...'" otherwise). With `foot`, a logo
// in a bottom corner stands no lower than that row (its foot on it at the lowest).
LogoResult build_logo_filters(const std::string& logo_path, double scale_pct = 100, double opacity = 1.0,
                              double padding = 24, std::string_view position = LOGO_BOTTOM_RIGHT,
                              int input_index = 1, std::optional<CenterPoint> custom_xy = std::nullopt,
                              std::optional<std::string> base_prefilter = std::nullopt,
                              std::optional<long long> foot = std::nullopt);

struct LogoSettings {
  std::string mode{LOGO_MODE_NONE};
  std::optional<std::string> path;
  double scale_pct = 100;
  double opacity = 1.0;
  double padding = 24;
  std::string position{LOGO_BOTTOM_RIGHT};
  std::optional<std::string> default_logo_path;
  std::optional<CenterPoint> custom_xy;
  // The lowest row the foot of a logo in a bottom corner may reach (an A/V-sync clip's ruler stands
  // below it); none: the padding alone places it.
  std::optional<long long> foot;
};

// Mode "none", "custom" (the user's file) or "default" (the program's logo); another mode
// throws std::invalid_argument "unknown logo mode: '...'".
LogoResult build_pattern_video_filters(const LogoSettings& logo, int logo_input_index = 1,
                                       std::optional<std::string> base_prefilter = std::nullopt);

struct TextOverlay {
  std::string mode{TEXT_MODE_STATIC};
  std::string text;
  std::optional<std::string> fontfile;
  double fontsize = 36;
  std::string color = "white";
  std::string stroke_color = "black";
  double stroke_width = 2;
  bool box = false;
  std::string box_color = "black@0.5";
  std::string position{LOGO_BOTTOM_LEFT};
  double padding = 24;
};

// One "drawtext=" filter. Static text is drawn with expansion off, exactly as typed; the
// counting modes escape their prefix. Unknown modes throw std::invalid_argument
// "unknown text overlay mode: '...'"; colours go through filter_color.
std::string build_text_overlay(const TextOverlay& overlay, double fps = 25, double duration = 0.0);

// ---------------------------------------------------------------------------------------
// Codecs
// ---------------------------------------------------------------------------------------

std::vector<std::string> codec_video_args(std::string_view codec, bool has_alpha = false);
// Why this ffmpeg cannot make the codec, in one line, when `video_encoders` (its "-encoders" list;
// empty when it could not be asked, which tells nothing) lacks the encoder the codec's arguments name
// ("hap" for both HAP kinds); nothing otherwise. The pages ask before they queue a job, as for sizes
// (frame_sizes.h).
std::optional<std::string> codec_encoder_message(std::string_view codec,
                                                 const std::vector<std::string>& video_encoders);
// ---------------------------------------------------------------------------------------
// Pattern clips
// ---------------------------------------------------------------------------------------

// A temporary file that a command needs while it runs; deleted when the last owner goes.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes the folder a clip goes into, with its parents; throws OutputError (core/output_error.h) when it
// cannot: 'Cannot write into "<folder>": Read-only file system.', naming the
// part of the path that is a file where a folder should be ('Cannot write into "/a/b": "/a" is a
// file, not a folder.') or the system's reason.
void make_output_folder(const std::filesystem::path& folder);
// Throws the OutputError of a folder that refused a file of ours for the system's reason `err`.
[[noreturn]] void throw_folder_refuses(const std::filesystem::path& folder, int err);

// A media output written under a temporary name beside its final one,
// ".<stem>.<pid>.<n>.qorpart<ext>" (the extension kept, so the encoder picks the same format;
// a short hashed name when the final name is near 255 bytes), created empty and unique, so two
// renders of one name never share it. commit() renames it onto the final name, replacing an
// older file only then, with platform::StagedFile's rules (a replaced clip keeps its mode and
// owner, a new one gets the usual mode of a new file); an uncommitted temporary is removed by
// discard() or the destructor, so a failed or cancelled render leaves an older output as it
// was. The constructor throws OutputError when the folder refuses the file (naming the folder) or the
// output is a file the user may not write.
class StagedOutput {
 public:
  explicit StagedOutput(const std::filesystem::path& final_path);
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& final_path() const { return final_; }
  // False with `error` set when the rename failed; the temporary is then removed.
  bool commit(std::string* error = nullptr);
  void discard();

 private:
  std::filesystem::path final_, temp_;
  platform::StagedFile file_;
  bool done_ = false;
};

// The words for how an encoder run ended (platform::read_encoder_end), worded from its cause: "" when
// it finished its output whole; "<what> was not written: the disk is full (<reason>)" for a full disk
// whatever the cause, "<what> was not written: <reason>" for a write the encoder said failed,
// "<what> was not written whole: <reason>" for an output that does not read back whole; for any other
// bad exit `words` (the encoder's own output) when it printed an error line, else `no_words`.
std::string encoder_end_words(const platform::EncoderEnd& end, const std::string& what, std::string_view words,
                              std::string_view no_words);

// How an encoder run that wrote `temp` (the temporary of `out`) ended: "" when it finished `temp`
// whole, else encoder_end_words naming `out` as a sentence (ending in ".") or the encoder's own
// error output (or "ffmpeg failed") for a bad exit of another cause.
std::string encoder_failure_text(int exit_code, const std::string& err, const std::filesystem::path& temp,
                                 const std::filesystem::path& out);

// The argument list and the temporary files it reads. Keep the object until the encoder has
// finished (success, failure or cancel alike); dropping it deletes the files.
struct EncoderCommand {
  std::vector<std::string> cmd;
  std::vector<std::shared_ptr<TempFile>> temp_files;
};

struct PatternCommandOptions {
  LogoSettings logo;
  std::vector<TextOverlay> text_overlays;
  std::optional<std::string> audio_wav;
  PatternOptions pattern_opts = nullptr;
  std::optional<std::string> codec;
  bool has_alpha = false;
  std::string video_codec = "libx264";
  int crf = 16;
  std::string pix_fmt = "yuv420p";
};

// Media paths reach the encoder absolute, so a name starting with "-" or looking like a
// protocol stays a file.
EncoderCommand build_pattern_command(const std::string& ffmpeg_path, const std::string& out_path,
                                     std::string_view pattern, long long width, long long height, double fps,
                                     double duration, const PatternCommandOptions& options = {});

// ---------------------------------------------------------------------------------------
// Pattern clips with LTC audio
// ---------------------------------------------------------------------------------------

// "pan=stereo|..." for "ch1", "ch2" and "both"; nothing for "mono"; another placement throws
// std::invalid_argument "unknown LTC channel placement: '...'".
std::optional<std::string> build_ltc_channel_filter(std::string_view placement);

using RunCmd = std::function<platform::ProcessResult(const std::vector<std::string>& cmd)>;

// Starts the list as a process with captured output and waits at most 600 s; a time-out
// throws std::runtime_error after the process group was killed. A non-zero exit code is a
// result, not an error.
platform::ProcessResult default_run_cmd(const std::vector<std::string>& cmd);

struct LtcRenderResult {
  std::filesystem::path wav_path;
  std::vector<std::string> cmd;
  platform::ProcessResult result;
};

// Writes the LTC WAV (one LTC frame per picture frame, so timecode n sits under picture
// frame n), builds the pattern command with it as audio, routes the channels and runs it.
// The encoder writes a StagedOutput of `out_path` (the last element of `cmd` is that
// temporary), renamed onto `out_path` when its run ended well by encoder_failure_text and removed
// otherwise, so a failed render never empties an older clip; a failed run or rename turns the result
// into exit code 1 with the failure's text in `err_tail`. The commands that are only built (build_pattern_command,
// build_avsync_command) write straight to the path they are given: their runner (the render
// queue) hands them a StagedOutput's temporary and commits it.
// The WAV gets a new name "_ltc_<stem>.wav" (or "_ltc_<stem>-N.wav" when that exists) in
// `tmp_dir` or beside the output, never replacing a file; it is deleted when anything after
// writing it fails, and otherwise left for the caller to delete after reading the result.
// `options.audio_wav` must be empty (std::invalid_argument otherwise).
LtcRenderResult render_pattern_with_ltc(const std::string& ffmpeg_path, const std::string& out_path,
                                        std::string_view pattern, long long width, long long height,
                                        double fps, double duration, const Timecode& start_tc,
                                        double level_dbfs = -3.0, int bit_depth = 16,
                                        std::string_view ltc_placement = LTC_PLACEMENT_MONO,
                                        const std::optional<std::filesystem::path>& tmp_dir = std::nullopt,
                                        const RunCmd& run_cmd = {},
                                        const PatternCommandOptions& options = {});

// ---------------------------------------------------------------------------------------
// A/V-sync clips
// ---------------------------------------------------------------------------------------

std::vector<std::string> _avsync_ruler_filters(long long width, long long height, long long interval_frames,
                                               long long offset_frames, std::string_view reticle_color);

// Where the captions of a `width` x `height` A/V-sync clip at `fps` stand (avsync_layout.h): the
// frame counter at its widest for `interval_frames`, the frame time, the offset caption.
AvCaptionLayout avsync_captions(long long width, long long height, double fps, long long interval_frames,
                                long long offset_frames);

// The picture chain and the interval in frames.
std::pair<std::string, long long> build_avsync_filters(long long width, long long height, double fps,
                                                       double interval_seconds = 1.0,
                                                       std::string_view reticle_color = CYAN,
                                                       std::string_view flash_color = "white",
                                                       long long offset_frames = 0);

// The beep source. Beeps repeat every interval in frames at the exact frame rate and are
// offset by whole frames at that rate, so they stay on their flashes at 29.97 as at 25.
std::string build_avsync_audio_source(double duration, double interval_seconds = 1.0, double beep_freq = 1000,
                                      double beep_duration = 0.04, double sample_rate = 48000,
                                      long long offset_frames = 0, double fps = 25);

struct AvSyncOptions {
  double interval_seconds = 1.0;
  double beep_freq = 1000;
  double beep_duration = 0.04;
  LogoSettings logo;
  bool timecode_overlay = true;
  long long offset_frames = 0;
  std::string video_codec = "libx264";
  int crf = 16;
  std::string pix_fmt = "yuv420p";
  std::optional<std::string> codec;
  bool has_alpha = false;
};

std::pair<EncoderCommand, long long> build_avsync_command(const std::string& ffmpeg_path,
                                                          const std::string& out_path, long long width,
                                                          long long height, double fps, double duration,
                                                          const AvSyncOptions& options = {});

}  // namespace qorgenerator
