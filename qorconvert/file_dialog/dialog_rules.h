// The per-file dialog's rules over plain values, with no Tk in them: the field grammars, the trim
// text, the form's values seeded from and collected into a FileOverrides, the checks that keep a
// broken encode from being saved, the merge that keeps what another save stored, the remembered
// window geometry, the send-original decision and the codec cards shown; the preview's filter
// chain and info line; the reverse preview's window, graph, proxy and steps are reverse_rules.h and
// the trim timeline's own rules timeline_rules.h. Their sources are a library of their own
// (`qorconvert_dialog_rules`) that links no Tk, and its tests link it alone.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorconvert/core/records.h"
#include "qorconvert/file_dialog/reverse_rules.h"
#include "qorconvert/file_dialog/timeline_rules.h"

namespace qorconvert::dialog {

// Placeholders that the form's entries write into their variables while they show.
inline constexpr std::string_view PH_FPS = "source fps";
inline constexpr std::string_view PH_TRIM = "HH:MM:SS:FF";
inline constexpr std::string_view PH_SPEED = "1.0";
inline constexpr std::string_view PH_ZERO = "0";

// ASCII blanks off both ends (space, tab, CR, LF, VT, FF).
std::string_view strip(std::string_view s);

// [+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)? over ASCII digits, the whole (already stripped) text.
bool is_decimal(std::string_view s);
// [+-]?\d+ over ASCII digits.
bool is_whole(std::string_view s);
// Not empty, not the trim placeholder, and a decimal number or 2 to 4 groups of digits split by ":".
bool passes_time_rule(std::string_view s);

// The four validators of the collection, each on the text less its blanks.
std::optional<std::string> _num(std::string_view v);
std::optional<std::string> _time(std::string_view v);
std::optional<double> _flt(std::string_view v, std::optional<double> fallback = std::nullopt);
// ffprobe's r_frame_rate text ("30000/1001" or "25") as frames a second, at least 1; none when
// either part is not a positive number.
std::optional<double> frame_rate_value(std::string_view rate);
// A whole number other than 0; none for 0, for other text and beyond the range of long long.
std::optional<long long> _int(std::string_view v);

// A trim text in seconds: a decimal number, or M:S, H:M:S, H:M:S:F with F counted at `fps`; each
// group may carry blanks around it and a sign. None for anything else.
std::optional<double> parse_trim(std::string_view s, double fps);
// A trim time typed on the timeline in seconds: a decimal number, or M:S, H:M:S, H:M:S:F of bare
// digits (F counted at `fps`); none for anything else.
std::optional<double> tl_parse_trim(std::string_view s, double fps);

// The rotation entry as degrees in [0, 360); blanks, "nan", "inf" and other text give 0.
double rotate_angle(std::string_view text);

// Every variable of the settings form, as its text (check boxes as truth values).
struct DialogForm {
  std::string codec, scale, cw, ch, fps, trim_start, trim_end, speed;
  std::array<std::string, 4> mask, crop;
  std::string audio, out_stem, out_suffix, out_dir;
  bool hflip = false, vflip = false;
  std::string rotate = "0", rotate_fill = "black";
  bool reverse = false, pingpong = false;
  std::string alpha, key, action, no_prores, wav_fmt, dxv_alpha, alpha_route;
};

// The form a dialog opens with: `ov` shown as text (a dialog of several files passes an empty
// record), `def_stem` in the name field when the record has no rename.
DialogForm seed_form(const FileOverrides& ov, const std::string& def_stem);

// The record the form gives, keys in the dialog's order (FileOverrides::_order). `n_files`: how many
// files the dialog edits (a rename is kept for exactly one); `fps_hint`: the rate stored beside a trim.
FileOverrides collect(const DialogForm& form, std::size_t n_files, const std::string& def_stem,
                      double fps_hint);

// What is known of the file a record is checked against: its frame size and its length in seconds
// (0 when unknown).
struct FrameFacts {
  long long width = 0;
  long long height = 0;
  double duration = 0;
};
// Why the form cannot be saved, one line each, in the form's order: a speed or frame rate of 0 or
// below, a negative trim time, an in point at or after the clip's end, a trim end not after its
// start, a crop or mask that does not fit the frame, a custom size outside 1 to 65536, an output
// folder that is not a full path. Empty when fine.
std::vector<std::string> save_problems(const DialogForm& form, double fps, const FrameFacts& frame);

// The keys of a record, grouped by the form fields that set them.
enum class Group {
  codec,
  scale,
  fps,
  trim,
  speed,
  mask,
  crop,
  out_stem,
  out_suffix,
  out_dir,
  audio,
  alpha,
  key,
  action,
  no_prores,
  wav_fmt,
  dxv_alpha,
  alpha_route,
  hflip,
  vflip,
  rotate,
  reverse,
  pingpong
};
// The groups whose collected keys differ between the form as it opened and as it is now.
std::vector<Group> touched_groups(const FileOverrides& opened, const FileOverrides& now);
// A file's new record when the dialog must not overwrite what is stored: `base` (the file's record as
// stored now) with the keys of the `touched` groups taken from `collected`, in the dialog's order,
// then the keys of `base` the form does not set. The automatic clash tail is dropped, as a save
// always drops it.
FileOverrides merge_touched(const FileOverrides& base, const FileOverrides& collected,
                            const std::vector<Group>& touched);

// The set keys of a record in the order they are written: `_order` first, then the rest.
std::vector<std::string> key_order(const FileOverrides& ov);

// The geometry to open with: `geo` when it reads and fits, cascaded by 28 px per open dialog; the
// size alone when its position is off `screen`; `fallback` when it does not read or is too small.
std::string remembered_geometry(std::string_view geo, const std::string& fallback,
                                std::optional<std::pair<long long, long long>> screen,
                                std::size_t open_dialogs);

// The application's side of the send-original decision.
struct SendOriginalGlobals {
  bool notchlc_no_prores = false;
  bool dxv_no_prores = false;
  // The own send-original setting of a user-made Media Encoder codec, none when no such codec.
  std::function<std::optional<bool>(std::string_view id)> custom_no_prores;
};
// Whether the effective codec sends the source itself to Media Encoder. `dxv_mode`: the effective
// DXV alpha handling; `globals`: none without an application.
bool eff_send_original(std::string_view codec, std::string_view no_prores, std::string_view dxv_mode,
                       const std::optional<SendOriginalGlobals>& globals);

// Which of the four codec-dependent cards apply: AME — SEND ORIGINAL, WAV FORMAT, DXV ALPHA, ALPHA FOLDER.
std::array<bool, 4> codec_cards(std::string_view codec, bool dxv_route_ame);

// "Output size after rotation: ..." for a frame w x h (or the crop size when both crop texts are
// non-zero whole numbers) at `angle`; empty when there is nothing to say. `block`: the engine rounds
// the frame up to a multiple of it before rotating when the scale keeps the frame's own size (4, or
// 8 for HAP Q), so the size shown is the size it writes; 1 rounds nothing. `turned_block`: the
// turned frame's width and height are rounded up to multiples of these in turn (the encoder's own
// multiples, which the engine pads a freely turned frame out to); a quarter turn of a frame already
// rounded to `block` is unchanged by them, so they are only given together with `block`.
std::string rotate_preview_text(long long w, long long h, std::string_view crop_w, std::string_view crop_h,
                                double angle, long long block = 1,
                                std::pair<long long, long long> turned_block = {1, 1});

}  // namespace qorconvert::dialog

namespace qorconvert::dialog {

// A crop or mask field as a whole number: blanks around it allowed, 0 for anything else.
long long read_iv(std::string_view text);

// The geometry fields of the form and the facts of the first file that the preview's filter
// chain is built from.
struct PreviewGeometry {
  std::string crop_w, crop_h, crop_x, crop_y;
  std::array<std::string, 4> mask;  // left, top, right, bottom
  bool hflip = false, vflip = false;
  std::string rotate, rotate_fill;
  // The first file's frame size as shown, upright (0 while not probed); none when the dialog has no
  // file.
  std::optional<std::pair<long long, long long>> src_size;
  bool src_has_alpha = false;
  // The clockwise turn that stands the file's stored frames upright, as the encoder's decoder gives
  // it (probe.h upright_turn), after mirroring them left to right when `upright_mirrored` (a JPEG's
  // EXIF orientation); the player is given the stored frames and turns them itself first.
  int upright_turn = 0;
  bool upright_mirrored = false;
};

// The filter that stands a stored frame upright as ffmpeg's decoder does for a display matrix or a
// JPEG's orientation: the mirror first, then a quarter turn clockwise or counter-clockwise, a half
// turn as two flips, another angle as a rotation within the frame; "" for none.
std::string upright_filter(int turn, bool mirrored = false);

// Whether the frame the player uploads could be larger than the texture limit: false only when
// its size is known to fit. `crop_w`/`crop_h` replace the source size when both are non-zero.
bool preview_needs_gpu_cap(const std::optional<std::pair<long long, long long>>& src_size, long long crop_w,
                           long long crop_h, double angle);

// The player's filter chain: the upright turn, then crop, the four masks, the flips, the rotation and
// the texture cap, in that order, joined by ","; "" when nothing applies. Crop and masks thus work on
// the upright picture, as the encoder's do.
std::string mpv_filters(const PreviewGeometry& g);

// What the dialog's own probe of a file tells.
struct ProbeSummary {
  std::string line;               // the info line
  std::optional<bool> has_alpha;  // none without a video stream
  bool has_audio = false;
  std::optional<double> aspect;  // display width / height, sample aspect applied
};
// The summary of ffprobe's "-show_format -show_streams" JSON; none when the text is not JSON of
// that shape. `still_turn` is the turn of a JPEG's orientation (probe.h jpeg_orientation), which
// the stream list does not show; it counts when the stream names no turn of its own.
std::optional<ProbeSummary> probe_summary(std::string_view json_text, int still_turn = 0);
// The alpha flag a file's record keeps after the probe: a found alpha raises it, but a finding of
// none never clears it, since the list's probe also counts alpha this reading cannot see (palette
// and grey pictures with transparency, tagged codecs).
inline bool corrected_alpha(bool stored, bool found) {
  return stored || found;
}

}  // namespace qorconvert::dialog
