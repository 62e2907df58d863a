#include "qorgenerator/engine/avsync_layout.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "qorgenerator/core/fonts.h"
#include "raster/text.h"
#include "text/numbers.h"

namespace qorgenerator {

namespace {

// A size worked out in fractions, as the ruler's filters draw it: its whole part.
long long trunc_ll(double v) {
  return text::trunc_to_int(v).value_or(0);
}

// The sizes and places at scale 1 (a 1280 x 720 frame and up).
constexpr double kMargin = 24;  // the left captions' x, the timecode's distance from the right edge and top
constexpr double kBorder = 6;   // the boxes round the left captions
constexpr double kCounterSize = 28, kCounterY = 24;
constexpr double kFrameTimeSize = 20, kOffsetSize = 22;
constexpr double kTimecodeSize = 36, kTimecodeStroke = 2;
// What stands between a caption and the reticle, and between the lines of a broken caption.
constexpr long long kGap = 4;
// The smallest scale tried: below it no caption reads, and the frame is too small for them.
constexpr double kLeastScale = 0.15;

long long scaled(double v, double k, long long least = 0) {
  return std::max(least, static_cast<long long>(std::nearbyint(v * k)));
}

// A text's ink: its width (the pen's advance or its ink's right, whichever is further) and height.
struct Ink {
  double width = 0, height = 0;
};

// The fonts of one layout: a large one whose measures stand in for every size while the scale is
// sought, then each size itself, as the encoder's drawtext sets its glyphs, to check the one found.
class Measures {
 public:
  explicit Measures(std::optional<std::string> file) : file_(std::move(file)) {}

  Ink estimate(const std::string& text, long long size) {
    auto it = reference_.find(text);
    if (it == reference_.end()) it = reference_.emplace(text, ink(font(kReference, false), text)).first;
    const double f = static_cast<double>(size) / static_cast<double>(kReference);
    // Hinted glyphs land up to about half a pixel off the outline's advance each.
    return {it->second.width * f * 1.04 + 2, it->second.height * f + 1};
  }
  Ink exact(const std::string& text, long long size) { return ink(font(size, true), text); }

 private:
  static constexpr long long kReference = 100;

  static Ink ink(const raster::Font& f, const std::string& text) {
    const raster::TextBox b = f.bbox(text);
    return {std::max(f.advance(text), b.right), b.bottom - b.top};
  }
  const raster::Font& font(long long size, bool hinted) {
    std::shared_ptr<raster::Font>& f = fonts_[{size, hinted}];
    if (!f && file_)
      f = raster::Font::from_file(*file_, static_cast<int>(size),
                                  hinted ? raster::Advances::Hinted : raster::Advances::Unhinted);
    if (!f || !f->has_face()) f = raster::Font::system_default(static_cast<int>(size));
    return *f;
  }

  std::optional<std::string> file_;
  std::map<std::pair<long long, bool>, std::shared_ptr<raster::Font>> fonts_;
  std::map<std::string, Ink> reference_;
};

using Measure = std::function<Ink(const std::string&, long long)>;

// The captions at scale `k`, the offset caption in `lines` lines.
AvCaptionLayout lay_out(long long width, const AvCaptionTexts& texts, double k, int lines,
                        const Measure& measure) {
  AvCaptionLayout l;
  l.scale = k;
  const long long margin = scaled(kMargin, k), border = scaled(kBorder, k);
  // Each caption at its scaled place, or lower where the one above it would reach its box.
  const auto below = [&](const AvCaption& above, double y) {
    return std::max(scaled(y, k),
                    above.y + static_cast<long long>(std::ceil(measure(above.text, above.size).height)) +
                        2 * border + kGap);
  };
  l.counter = {texts.counter, margin, scaled(kCounterY, k), scaled(kCounterSize, k, 1), border};
  l.frame_time = {texts.frame_time, margin, below(l.counter, static_cast<double>(AV_FRAME_TIME_Y)),
                  scaled(kFrameTimeSize, k, 1), border};
  if (texts.offset) {
    const long long size = scaled(kOffsetSize, k, 1);
    long long y = below(l.frame_time, static_cast<double>(AV_OFFSET_CAPTION_Y));
    const std::vector<std::string> parts =
        lines == 1 ? std::vector<std::string>{*texts.offset} : av_offset_lines(*texts.offset);
    for (const std::string& line : parts) {
      l.offset.push_back({line, margin, y, size, border});
      y += static_cast<long long>(std::ceil(measure(line, size).height)) + 2 * border + kGap;
    }
  }
  l.timecode = {texts.timecode, 0, margin, scaled(kTimecodeSize, k, 1), 0};
  l.timecode.x =
      width - margin - static_cast<long long>(std::ceil(measure(texts.timecode, l.timecode.size).width));
  l.timecode_stroke = scaled(kTimecodeStroke, k, 1);
  return l;
}

// Whether the captions keep inside the frame, clear of the reticle and of each other.
bool fits(const AvCaptionLayout& l, long long width, long long height, const Measure& measure) {
  // The reticle as the clip draws it: the vertical line from iw/2 - line_w/2, the square round the
  // middle.
  const long long shorter = std::min(width, height);
  const long long line_w = std::max<long long>(2, text::floor_div(shorter, 400));
  const long long square = text::floor_div(shorter, 6);
  const double line_left = static_cast<double>(width / 2 - line_w / 2), line_right = line_left + line_w;
  const double square_top = static_cast<double>(height / 2 - square / 2), square_bottom = square_top + square;

  // The left captions, one under the other, left of the line and above the square.
  std::vector<const AvCaption*> left{&l.counter, &l.frame_time};
  for (const AvCaption& c : l.offset)
    left.push_back(&c);
  double above = -1;
  for (const AvCaption* c : left) {
    const Ink ink = measure(c->text, c->size);
    const double x = static_cast<double>(c->x), y = static_cast<double>(c->y),
                 b = static_cast<double>(c->border);
    if (y - b < 0 || y - b <= above || x + ink.width + b > line_left - kGap) return false;
    above = y + ink.height + b;
  }
  if (above > square_top - kGap) return false;

  // The timecode right of the line, in either of its places: above the square at the top, or below
  // it and above the ruler at the foot.
  const Ink tc = measure(l.timecode.text, l.timecode.size);
  const double outline = static_cast<double>(l.timecode_stroke);
  return static_cast<double>(l.timecode.x) - outline >= line_right + kGap &&
         static_cast<double>(l.timecode.y) + tc.height + outline <= square_top - kGap &&
         static_cast<double>(av_timecode_bottom(width, height)) - tc.height - outline >= square_bottom + kGap;
}

}  // namespace

std::vector<std::string> av_offset_lines(const std::string& caption) {
  const std::size_t cut = caption.find("  ");
  if (cut == std::string::npos) return {caption};
  return {caption.substr(0, cut), caption.substr(cut + 2)};
}

AvCaptionLayout avsync_caption_layout(long long width, long long height, const AvCaptionTexts& texts) {
  // The page's preview asks for the same layout at every frame, and its fonts take longer to open and
  // measure than the rest of the frame to draw: the last few are kept.
  using Key = std::tuple<long long, long long, std::string, std::string, std::optional<std::string>, std::string>;
  static std::mutex lock;
  static std::deque<std::pair<Key, AvCaptionLayout>> kept;
  const Key key{width, height, texts.counter, texts.frame_time, texts.offset, texts.timecode};
  {
    std::lock_guard hold(lock);
    for (const auto& [k, layout] : kept)
      if (k == key) return layout;
  }
  std::optional<std::string> file;
  if (const std::optional<LoadedFont> f = _pil_font(std::nullopt, 100)) file = f->path;
  Measures measures(file);
  const Measure estimate = [&](const std::string& t, long long size) { return measures.estimate(t, size); };
  const Measure exact = [&](const std::string& t, long long size) { return measures.exact(t, size); };
  AvCaptionLayout chosen;
  bool found = false;
  for (int step = 0; !found; ++step) {
    const double k = std::max(kLeastScale, 1.0 - 0.01 * step);
    for (int lines = 1; lines <= (texts.offset ? 2 : 1) && !found; ++lines) {
      // Sought with the large font's measures, then checked in the sizes themselves.
      if (!fits(lay_out(width, texts, k, lines, estimate), width, height, estimate)) continue;
      chosen = lay_out(width, texts, k, lines, exact);
      found = fits(chosen, width, height, exact);
    }
    // A frame too small for any: the smallest captions, the offset in two lines, as they fall.
    if (!found && k <= kLeastScale) {
      chosen = lay_out(width, texts, k, 2, exact);
      found = true;
    }
  }
  chosen.font_file = file;
  std::lock_guard hold(lock);
  kept.emplace_front(key, chosen);
  if (kept.size() > 8) kept.pop_back();
  return chosen;
}

AvRulerGeometry avsync_ruler_geometry(long long width, long long height) {
  AvRulerGeometry g;
  const double mn = static_cast<double>(std::min(width, height));
  g.s = std::max(0.6, mn / 1080.0);
  g.pad = std::max<long long>(20, trunc_ll(mn * 0.02));
  g.y = height - trunc_ll(static_cast<double>(height) * 0.09);
  g.x0 = g.pad;
  g.x1 = std::max(g.pad + 1, width - g.pad);
  g.width = std::max<long long>(1, g.x1 - g.x0);
  g.px_per_frame = static_cast<double>(g.width) / (AvRulerGeometry::span * 2.0);
  // The needle and its outline are the ruler's tallest marks.
  g.top = g.y - trunc_ll(36 * g.s) - std::max<long long>(2, trunc_ll(3 * g.s));
  return g;
}

long long av_timecode_bottom(long long width, long long height) {
  return avsync_ruler_geometry(width, height).top - 8;
}

long long av_logo_foot(long long width, long long height) {
  return av_timecode_bottom(width, height);
}

}  // namespace qorgenerator
