#include "ui/flat_look.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

namespace ui {

namespace {

// The full-width plus that starts labels such as "\uff0b  Add pair". The interface fonts lack it, and
// the one font that has it is a 2.4 MiB fallback font Tk would map in for this one character, so
// the button draws it as an image of its own: the fallback font's shape (on an em of 1000: ink
// from 273 to 727 across and from 579 to 128 above the baseline, bars 72 thick), one em wide.
constexpr std::string_view kWidePlus = "\uff0b";

struct Glyph {
  int x0, x1, y0, y1, bar;
};

Glyph plus_shape(double em, int ascent) {
  auto at = [em](double v) { return static_cast<int>(std::lround(v * em / 1000.0)); };
  return {at(273), at(727), ascent - at(579), ascent - at(128), std::max(1, at(72))};
}

// A bitmap `width` x `height` holding the plus of `g` in `colour` on a clear ground. A bitmap rather
// than a photo: the first photo a process shows on a true-colour display asks the display for each of
// its 256 shades, one round trip each, and this one colour needs none of them.
std::string plus_image(tk::Interp& interp, const Glyph& g, int width, int height, const std::string& colour) {
  const int hy = (g.y0 + g.y1 - g.bar + 1) / 2;
  const int vx = (g.x0 + g.x1 - g.bar + 1) / 2;
  auto inked = [&](int x, int y) {
    return (x >= g.x0 && x < g.x1 && y >= hy && y < hy + g.bar) || (x >= vx && x < vx + g.bar && y >= g.y0 && y < g.y1);
  };
  // X bitmap text: rows of whole bytes, the leftmost pixel in each byte's lowest bit.
  std::string xbm = "#define plus_width " + std::to_string(width) + "\n#define plus_height " + std::to_string(height) +
                    "\nstatic unsigned char plus_bits[] = {\n";
  const char* hex = "0123456789abcdef";
  for (int y = 0; y < height; ++y) {
    for (int x0 = 0; x0 < width; x0 += 8) {
      unsigned bits = 0;
      for (int b = 0; b < 8 && x0 + b < width; ++b)
        if (inked(x0 + b, y)) bits |= 1u << b;
      xbm += (y == 0 && x0 == 0) ? " 0x" : ", 0x";
      xbm += hex[bits >> 4];
      xbm += hex[bits & 15];
    }
  }
  xbm += " };\n";
  return interp.call({"image", "create", "bitmap", "-data", xbm, "-foreground", colour});
}

// Puts the plus and the blanks after it into an image in front of the rest of the label, with the
// label's size and place unchanged; false when the label does not start with it. A button puts its
// padding between an image and its text, so the image carries the left padding and the button
// none, with its width fixed at what the text and its padding took.
bool draw_wide_plus(tk::Interp& interp, const std::string& path, const FlatButton& b) {
  std::string_view rest = std::string_view(b.text).substr(kWidePlus.size());
  const std::size_t words = rest.find_first_not_of(' ');
  const std::string blanks(rest.substr(0, words == std::string_view::npos ? rest.size() : words));
  rest.remove_prefix(blanks.size());
  const double size = std::stod(interp.call({"font", "actual", b.font, "-size"}));
  const double em = size < 0 ? -size : size * std::stod(interp.call({"tk", "scaling"}));
  const int ascent = std::stoi(interp.call({"font", "metrics", b.font, "-ascent"}));
  const int line = std::stoi(interp.call({"font", "metrics", b.font, "-linespace"}));
  auto measure = [&](const std::string& t) { return t.empty() ? 0 : std::stoi(interp.call({"font", "measure", b.font, t})); };
  const int plus_w = static_cast<int>(std::lround(em));
  // Tk sets a lone text two pixels further in across, and one further down, than the text after an
  // image: the image takes up those pixels around the plus, and the vertical padding gives them back.
  const int image_w = 2 + b.padx + plus_w + measure(blanks);
  const int width = image_w + measure(std::string(rest)) + b.padx - 2;
  Glyph g = plus_shape(em, ascent + 2);
  g.x0 += 1 + b.padx;
  g.x1 += 1 + b.padx;
  if (line < g.y1 || g.y0 < 0 || b.pady < 2) return false;
  const std::string normal = plus_image(interp, g, image_w, line + 4, b.fg);
  const std::string active = plus_image(interp, g, image_w, line + 4, b.active_fg);
  interp.call({path, "configure", "-text", std::string(rest), "-image", normal, "-compound", "left", "-padx", 0,
               "-pady", b.pady - 2, "-width", width, "-anchor", "w"});
  interp.call({"bind", path, "<Enter>", tk::Obj::list({path, "configure", "-image", active})});
  interp.call({"bind", path, "<Leave>", tk::Obj::list({path, "configure", "-image", normal})});
  interp.call({"bind", path, "<Destroy>", tk::Obj::list({"image", "delete", normal, active})});
  return true;
}

}  // namespace

void style_configure(tk::Interp& interp, const std::string& name, std::initializer_list<tk::Obj> options) {
  std::vector<tk::Obj> words = {"ttk::style", "configure", name};
  words.insert(words.end(), options);
  interp.call(std::span<const tk::Obj>(words));
}

void style_map(tk::Interp& interp, const std::string& name, const char* option,
               std::initializer_list<tk::Obj> states) {
  interp.call({"ttk::style", "map", name, option, tk::Obj::list(states)});
}

void style_flat_choice(tk::Interp& interp, const std::string& name, const FlatColours& c,
                       long long indicator_px) {
  style_configure(interp, name,
                  {"-background", c.bg, "-foreground", c.fg, "-indicatorcolor", "#484856", "-focuscolor",
                   c.bg, "-borderwidth", 0, "-padding", tk::Obj::list({3, 4})});
  try {
    style_configure(interp, name, {"-indicatorsize", indicator_px});
  } catch (const tk::Error&) {
  }
  style_map(interp, name, "-background", {"active", c.bg});
  style_map(interp, name, "-foreground", {"active", c.accent});
  style_map(interp, name, "-indicatorcolor", {"selected", c.accent, "active", "#5f5f70"});
}

void style_flat_tree(tk::Interp& interp, const std::string& tree, const std::string& heading,
                     const FlatColours& c, long long row_px, const tk::Obj& heading_padding,
                     const tk::Obj& heading_font) {
  style_configure(interp, tree,
                  {"-background", c.card, "-fieldbackground", c.card, "-foreground", c.fg, "-rowheight",
                   row_px, "-borderwidth", 0});
  style_configure(interp, heading,
                  {"-background", c.card2, "-foreground", c.fg, "-relief", "solid", "-borderwidth", 1,
                   "-padding", heading_padding, "-font", heading_font});
  style_map(interp, tree, "-background", {"selected", "#2b3b52"});
  style_map(interp, tree, "-foreground", {"selected", c.fg});
}

void style_flat_combobox(tk::Interp& interp, const std::string& name, const FlatColours& c) {
  style_configure(interp, name,
                  {"-fieldbackground", c.card2, "-background", c.card2, "-foreground", c.fg, "-arrowcolor",
                   c.fg_dim, "-borderwidth", 0});
  style_map(interp, name, "-fieldbackground", {"readonly", c.card2});
  style_map(interp, name, "-foreground", {"readonly", c.fg});
  style_map(interp, name, "-background", {"readonly", c.card2});
}

void flat_button(tk::Interp& interp, const std::string& path, const FlatButton& b) {
  // A label that starts with the full-width plus never holds it, not even for a moment: measuring
  // it would map the fallback font in.
  const bool plus = std::string_view(b.text).starts_with(kWidePlus);
  interp.call({"button",
               path,
               "-text",
               plus ? std::string() : b.text,
               "-command",
               b.command,
               "-background",
               b.fill,
               "-foreground",
               b.fg,
               "-activebackground",
               "#313142",
               "-activeforeground",
               b.active_fg,
               "-relief",
               "flat",
               "-borderwidth",
               0,
               "-padx",
               b.padx,
               "-pady",
               b.pady,
               "-cursor",
               "hand2",
               "-font",
               b.font});
  if (plus && !draw_wide_plus(interp, path, b)) interp.call({path, "configure", "-text", b.text});
}

}  // namespace ui
