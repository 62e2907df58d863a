// The A/V Sync page's live preview picture without the window: the page's settings as the
// preview reads them, where an instant lies in the flash and beep cycles, and the raster frame
// of the A/V-sync clip at that instant (background flash, reticle, flash box, frame ruler with
// its needle and offset flag, captions, running timecode and logo) at the clip's own size, with
// the geometry of the encoder's filters. The page scales the frame into its canvas.
//
// Threads: any thread; each call makes its own image and fonts and keeps nothing (the logo's
// decoded file is cached by the overlay step, see preview_overlays.h).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/preview/preview_overlays.h"
#include "raster/image.h"

namespace qorgenerator {

// The signal settings as the preview reads them, each on its own with its own fallback.
struct AvPreviewInputs {
  double interval = 1.0;  // seconds between flashes, at least 0.04
  FpsKey fps_key = FpsKey::Fps25;
  long long fps_round = 25;
  long long beep_freq = 1000;
  double beep_dur = 0.04;  // at least 0.001
  long long offset_frames = 0;
};

// From the field texts: a real interval (not a number, or one whose frame count is not finite,
// gives 1.0; a not-a-number text gives 0.04 through the bound), a whole beep frequency (1000),
// a real beep duration (0.04), and the offset the page's integer variable gave (0 without one).
AvPreviewInputs av_preview_inputs(std::string_view interval, FpsKey fps_key, std::string_view beep_freq,
                                  std::string_view beep_dur, std::optional<long long> offset_frames);

// Where clip time `t` (seconds since the page was built; may be negative) lies in the cycles.
struct AvFrameTiming {
  double t = 0;
  long long interval_frames = 1;  // frames per flash cycle, at least 1
  double frame_period = 0.04;
  double period = 0.04;
  double t_mod_video = 0;      // [0, period)
  long long frame_offset = 0;  // 0 on the flash frame
  double flash_level = 0;      // 1 at the flash, falling to 0 over 2.5 frames
  double offset_seconds = 0;
  double t_mod_audio = 0;
  double beep_phase = 0;
  double beep_level = 0;  // 1 at the beep's start, falling to 0 over its duration
};
AvFrameTiming av_frame_timing(const AvPreviewInputs& in, double t);

// The ruler value the needle stands at: frames up to half the cycle count after the flash, the
// rest before the next one, held to -6..+6.
long long av_needle_frame(long long frame_offset, long long interval_frames);

// "TC hh:mm:ss.mmm" for clip time `t` (negative counts as 0). The time is rounded to whole
// milliseconds before it is split, so the seconds never read 60.000; hours are not wrapped.
std::string av_timecode_text(double t);

// "SYNC TEST OFFSET +3 f  (audio behind of video)": a positive offset sounds each beep after its
// flash, so the audio is behind; nothing for offset 0.
std::optional<std::string> av_offset_caption(long long offset_frames);

// A clip side from its field: a whole number, at least 1; `fallback` when it does not read.
long long av_clip_side(std::string_view text, long long fallback);

// The largest clip the preview draws (an 8K frame, and no side above 16384): a bigger one fails
// its frame with a message rather than allocating gigabytes every 40 ms.
inline constexpr long long AV_PREVIEW_MAX_PIXELS = 8192LL * 4320LL;
inline constexpr long long AV_PREVIEW_MAX_SIDE = 16384;

// One preview frame's settings.
struct AvFrameSpec {
  long long width = 1920, height = 1080;
  FpsKey fps_key = FpsKey::Fps25;
  long long offset_frames = 0;
  double t = 0;
  long long frame_offset = 0, interval_frames = 25;
  double flash_level = 0;
  // The logo, as the page reads it: mode, path, scale, opacity, position, centre, padding and the
  // program's logo when its file exists (render scale 1: the frame is at the clip's size).
  PreviewOverlays logo;
};

// The frame at the clip's size, opaque. Throws std::invalid_argument for a clip larger than
// AV_PREVIEW_MAX_PIXELS or AV_PREVIEW_MAX_SIDE, and what allocation throws.
raster::Image render_av_preview_frame(const AvFrameSpec& spec);

// Where a `clip_w` x `clip_h` frame stands on a `w` x `h` canvas: (x, y, width, height), fitted
// with its aspect kept and centred with whole-number halves.
std::array<long long, 4> av_preview_fit(long long w, long long h, long long clip_w, long long clip_h);

}  // namespace qorgenerator
