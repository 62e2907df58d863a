#include "ui/flat_look.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

namespace ui {

namespace {

// The full-width plus that starts labels such as "\uff0b  Add pair", and the full-width minus of zoom
// buttons. The interface fonts lack them, and the one font that has them is a 2.4 MiB fallback font Tk
// would map in for one character, so the button draws the sign as an image of its own: the fallback
// font's shape, one em wide. On an em of 1000 the plus has ink from 273 to 727 across and from 579 to
// 128 above the baseline, bars 72 thick; the minus is one bar from 379 to 621 across and from 309 to
// 227 above the baseline.
struct WideSign {
  std::string_view text;
  int x0, x1, top, bottom, bar;  // on an em of 1000; bar 0: the whole box is the sign
};
constexpr WideSign kWidePlus{"\uff0b", 273, 727, 579, 128, 72};
constexpr WideSign kWideMinus{"\uff0d", 379, 621, 309, 227, 0};

struct Glyph {
  int x0, x1, y0, y1, bar;  // bar 0: one filled box
};

Glyph sign_shape(const WideSign& sign, double em, int ascent) {
  auto at = [em](double v) { return static_cast<int>(std::lround(v * em / 1000.0)); };
  return {at(sign.x0), at(sign.x1), ascent - at(sign.top), ascent - at(sign.bottom),
          sign.bar ? std::max(1, at(sign.bar)) : 0};
}

// A photo `width` x `height` holding the sign of `g` in `colour` on a clear ground.
std::string sign_image(tk::Interp& interp, const Glyph& g, int width, int height, const std::string& colour) {
  std::string img = interp.call({"image", "create", "photo", "-width", width, "-height", height});
  if (g.bar == 0) {
    interp.call({img, "put", colour, "-to", g.x0, g.y0, g.x1, std::max(g.y1, g.y0 + 1)});
    return img;
  }
  const int hy = (g.y0 + g.y1 - g.bar + 1) / 2;
  const int vx = (g.x0 + g.x1 - g.bar + 1) / 2;
  interp.call({img, "put", colour, "-to", g.x0, hy, g.x1, hy + g.bar});
  interp.call({img, "put", colour, "-to", vx, g.y0, vx + g.bar, g.y1});
  return img;
}

// Puts the sign and the blanks after it into an image in front of the rest of the label, with the
// label's size and place unchanged; false when it cannot. A button puts its
// padding between an image and its text, so the image carries the left padding and the button
// none, with its width fixed at what the text and its padding took.
bool draw_wide_sign(tk::Interp& interp, const std::string& path, const FlatButton& b, const WideSign& sign) {
  std::string_view rest = std::string_view(b.text).substr(sign.text.size());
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
  Glyph g = sign_shape(sign, em, ascent + 2);
  g.x0 += 1 + b.padx;
  g.x1 += 1 + b.padx;
  if (line < g.y1 || g.y0 < 0 || b.pady < 2) return false;
  const std::string normal = sign_image(interp, g, image_w, line + 4, b.fg);
  const std::string active = sign_image(interp, g, image_w, line + 4, b.active_fg);
  interp.call({path, "configure", "-text", std::string(rest), "-image", normal, "-compound", "left", "-padx", 0,
               "-pady", b.pady - 2, "-width", width, "-anchor", "w"});
  // A lone sign leaves an image alone, which Tk pads with nothing: its height in pixels is the text
  // line and the padding the character would have had, the image in its middle as after the padding.
  if (rest.empty()) interp.call({path, "configure", "-height", line + 2 * b.pady});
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
  // A label that starts with a full-width sign never holds it, not even for a moment: measuring it
  // would map the fallback font in.
  const WideSign* sign = nullptr;
  for (const WideSign* s : {&kWidePlus, &kWideMinus})
    if (std::string_view(b.text).starts_with(s->text)) sign = s;
  interp.call({"button",
               path,
               "-text",
               sign ? std::string() : b.text,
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
  if (sign && !draw_wide_sign(interp, path, b, *sign)) interp.call({path, "configure", "-text", b.text});
}

}  // namespace ui
