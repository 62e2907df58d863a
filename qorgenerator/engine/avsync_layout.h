// Where the captions, the logo and the frame ruler of an A/V-sync frame stand, shared by the clip's
// filters (commands.cpp) and the page's preview (avsync_preview.cpp) so that the two draw them alike.
//
// The frame counter, the frame time and the offset caption stand at the top left, the running
// timecode at the top right (at the foot, above the ruler, when the logo takes the top right). At
// the sizes they were drawn for (1280 x 720 and up) they keep their fixed sizes and places. A
// smaller frame scales them all by one factor, the largest at which the captions at the left keep
// to the part of the frame left of the reticle's vertical line and above its square, one under the
// other, and the timecode to the part right of that line, above the square or, at the foot, below it
// and above the ruler: inside the frame, clear of the reticle and of each other. The offset caption
// breaks into two lines where that lets the captions stay larger. A logo in a bottom corner stands
// above the ruler, whose right or left end it covered.
//
// Threads: any thread. The last few layouts made are kept, under a lock, for the preview that asks
// for the same one at every frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qorgenerator {

// The top of the "1 frame = … ms" caption of an A/V-sync frame, in the clip and the preview: under
// the frame counter (28 px text at 24, in a 6 px box), far from the ruler at the foot.
inline constexpr long long AV_FRAME_TIME_Y = 64;
// The top of the "SYNC TEST OFFSET …" caption of a clip with an audio offset, in the clip and the
// preview: under the frame-time caption (20 px text in a 6 px box), so it stays clear of the ruler at
// the foot at every size, where its wide line covered the ruler's labels (640 x 360: the whole ruler).
inline constexpr long long AV_OFFSET_CAPTION_Y = 104;

// Where the frame ruler of an A/V-sync frame lies, shared by the clip's filters and the page's
// preview so the two draw it alike: sizes scale with the shorter side (1 at 1080 lines, never
// below 0.6), the ruler runs from frame -span at x0 to +span at x1 on the base line y; nothing it
// draws stands above the row `top` (the needle's outline).
struct AvRulerGeometry {
  static constexpr long long span = 6;
  double s = 1;
  long long pad = 20, y = 0, x0 = 20, x1 = 21, width = 1, top = 0;
  double px_per_frame = 1;
  // The x of ruler value k (fractional).
  double x_of(long long k) const {
    return static_cast<double>(x0) + static_cast<double>(k + span) * px_per_frame;
  }
};
AvRulerGeometry avsync_ruler_geometry(long long width, long long height);
// The foot of the running timecode when the logo takes the top right and the timecode goes to the
// bottom right: 8 px above the ruler's top, so it covers none of the ruler at any size.
long long av_timecode_bottom(long long width, long long height);

// One caption: the top left of its text (where the encoder's drawtext puts the top of its ink), its
// font size, and the border of the box drawn round it (0 for none), all in pixels.
struct AvCaption {
  std::string text;
  long long x = 0, y = 0;
  long long size = 0;
  long long border = 0;
};

// The texts the layout makes room for, each as wide as it gets.
struct AvCaptionTexts {
  std::string counter;                // the frame counter at its widest ("OFFSET 24f")
  std::string frame_time;             // "1 frame = 40 ms"
  std::optional<std::string> offset;  // the offset caption, when there is an offset
  std::string timecode = "TC 00:00:00.000";
};

struct AvCaptionLayout {
  double scale = 1;  // the factor of every size and place, at most 1
  AvCaption counter, frame_time;
  std::vector<AvCaption> offset;  // none without an offset, else one line or two
  // The running timecode at the top right; `timecode.y` is its top there (at the foot its bottom is
  // av_timecode_bottom). No box; `timecode_stroke` is the width of its outline.
  AvCaption timecode;
  long long timecode_stroke = 2;
  // The font file every caption is drawn and measured in; none when no font file loads (the encoder
  // then takes its own, and the measures are the built-in face's).
  std::optional<std::string> font_file;
};

// The two lines of an offset caption broken in two: the words before its two blanks, and the rest.
std::vector<std::string> av_offset_lines(const std::string& caption);

AvCaptionLayout avsync_caption_layout(long long width, long long height, const AvCaptionTexts& texts);

// The lowest row the foot of a logo in a bottom corner of an A/V-sync frame may reach: 8 pixels
// above the ruler's top, as the timecode at the foot.
long long av_logo_foot(long long width, long long height);

}  // namespace qorgenerator
