#include "ui/wide_plus.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

namespace ui {

WidePlus wide_plus(double em, int ascent) {
  // The font is set at its size in 64ths of a pixel, cut toward zero, and advances by that rounded
  // to whole pixels.
  const long em64 = static_cast<long>(em * 64.0);
  const double unit = static_cast<double>(em64) / 64.0 / 1000.0;
  auto px = [](double v) { return static_cast<int>(std::lround(v)); };
  WidePlus p;
  p.x0 = px(273 * unit);
  p.x1 = px(727 * unit);
  p.y0 = ascent - px(579 * unit);
  p.y1 = ascent - px(128 * unit);
  p.exact_bar = 72 * unit;
  p.bar = std::max(1, px(p.exact_bar));
  p.bar_y = (p.y0 + p.y1 - p.bar + 1) / 2;
  p.bar_x = (p.x0 + p.x1 - p.bar + 1) / 2;
  p.advance = static_cast<int>((em64 + 32) >> 6);
  return p;
}

namespace {

struct Asked {
  double size = 0;  // points, or pixels when negative
  bool bold = false;
};

// The size and weight `font` asks for: a named font's own, or those of a description such as
// {"Noto Sans" 9 bold} or {-family "Noto Sans" -size 9}. The size the font system matched is no
// measure of it: that is in points at the font system's own resolution, which need not be Tk's.
std::optional<Asked> asked(tk::Interp& interp, const tk::Obj& font) {
  auto number = [](const std::string& text) -> std::optional<double> {
    try {
      std::size_t end = 0;
      const double v = std::stod(text, &end);
      if (end == text.size() && std::isfinite(v) && v != 0) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  };
  try {
    const std::vector<std::string> names = interp.call_list({"font", "names"});
    if (std::find(names.begin(), names.end(), font.str()) != names.end()) {
      const std::optional<double> size = number(interp.call({"font", "configure", font, "-size"}));
      if (!size) return std::nullopt;
      return Asked{*size, interp.call({"font", "configure", font, "-weight"}) == "bold"};
    }
    const std::vector<tk::Obj> words = font.elements();
    if (words.empty()) return std::nullopt;
    Asked a;
    std::optional<double> size;
    if (words[0].str().starts_with("-")) {
      for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
        if (words[i].str() == "-size") size = number(words[i + 1].str());
        if (words[i].str() == "-weight") a.bold = words[i + 1].str() == "bold";
      }
    } else if (words.size() >= 2) {
      size = number(words[1].str());
      for (std::size_t i = 2; i < words.size(); ++i)
        for (const tk::Obj& style : words[i].elements())
          if (style.str() == "bold") a.bold = true;
    }
    if (!size) return std::nullopt;
    a.size = *size;
    return a;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<AskedFont> asked_font(tk::Interp& interp, const tk::Obj& font) {
  const std::optional<Asked> a = asked(interp, font);
  if (!a) return std::nullopt;
  return AskedFont{a->size < 0 ? -a->size : a->size * std::stod(interp.call({"tk", "scaling"})), a->bold};
}

std::optional<WidePlus> wide_plus_of(tk::Interp& interp, const tk::Obj& font, int ascent) {
  const std::optional<AskedFont> a = asked_font(interp, font);
  if (!a || a->bold) return std::nullopt;
  return wide_plus(a->em, ascent);
}

}  // namespace ui
