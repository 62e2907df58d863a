#include "ui/flat_look.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ui/wide_plus.h"

namespace ui {

namespace {

// A filled box of a sign's image, x1 and y1 exclusive.
struct Box {
  int x0, y0, x1, y1;
};

// A bitmap `width` x `height` with `boxes` set, in `colour` on a clear ground. A bitmap rather than a
// photo: the first photo a process shows on a true-colour display asks the display for each of its
// 256 shades, one round trip each, and one colour needs none of them.
std::string sign_image(tk::Interp& interp, const std::vector<Box>& boxes, int width, int height,
                       const std::string& colour) {
  auto inked = [&](int x, int y) {
    return std::any_of(boxes.begin(), boxes.end(),
                       [&](const Box& b) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; });
  };
  // X bitmap text: rows of whole bytes, the leftmost pixel in each byte's lowest bit.
  std::string xbm = "#define sign_width " + std::to_string(width) + "\n#define sign_height " +
                    std::to_string(height) + "\nstatic unsigned char sign_bits[] = {\n";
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

// The full-width minus of zoom buttons, which the interface fonts lack as they lack the plus (the
// same fallback font has it): one bar, on an em of 1000 from 379 to 621 across and from 309 to 227
// above the baseline.
constexpr std::string_view kWideMinus = "\uff0d";

// The boxes of the sign that starts `text` (the plus's two bars, or the minus's one), the pen at
// x = `dx` and the baseline at `ascent`.
std::vector<Box> sign_boxes(bool plus, const WidePlus& g, int dx, int ascent) {
  if (plus) {
    return {{dx + g.x0, g.bar_y, dx + g.x1, g.bar_y + g.bar}, {dx + g.bar_x, g.y0, dx + g.bar_x + g.bar, g.y1}};
  }
  const double unit = g.advance / 1000.0;
  auto px = [](double v) { return static_cast<int>(std::lround(v)); };
  const int y0 = ascent - px(309 * unit);
  return {{dx + px(379 * unit), y0, dx + px(621 * unit), std::max(ascent - px(227 * unit), y0 + 1)}};
}

// Puts the sign and the blanks after it into an image in front of the rest of the label, with the
// label's size and place unchanged; false when it cannot. A button puts its padding between an
// image and its text, so the image carries the left padding and the button none, with its width
// fixed at what the text and its padding took.
bool draw_wide_sign(tk::Interp& interp, const std::string& path, const FlatButton& b, bool plus) {
  std::string_view rest = std::string_view(b.text).substr(plus ? kWidePlus.size() : kWideMinus.size());
  const std::size_t words = rest.find_first_not_of(' ');
  const std::string blanks(rest.substr(0, words == std::string_view::npos ? rest.size() : words));
  rest.remove_prefix(blanks.size());
  const int ascent = std::stoi(interp.call({"font", "metrics", b.font, "-ascent"}));
  const int line = std::stoi(interp.call({"font", "metrics", b.font, "-linespace"}));
  auto measure = [&](const std::string& t) { return t.empty() ? 0 : std::stoi(interp.call({"font", "measure", b.font, t})); };
  // Tk sets a lone text two pixels further in across, and one further down, than the text after an
  // image: the image takes up those pixels around the sign, and the vertical padding gives them back.
  const std::optional<WidePlus> shape = wide_plus_of(interp, b.font, ascent + 2);
  if (!shape) return false;
  const WidePlus& g = *shape;
  const int image_w = 2 + b.padx + g.advance + measure(blanks);
  const int width = image_w + measure(std::string(rest)) + b.padx - 2;
  if (line < g.y1 || g.y0 < 0 || b.pady < 2) return false;
  const std::vector<Box> boxes = sign_boxes(plus, g, 1 + b.padx, ascent + 2);
  const std::string normal = sign_image(interp, boxes, image_w, line + 4, b.fg);
  const std::string active = sign_image(interp, boxes, image_w, line + 4, b.active_fg);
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
  const bool plus = starts_with_wide_plus(b.text);
  const bool sign = plus || std::string_view(b.text).starts_with(kWideMinus);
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
  if (sign && !draw_wide_sign(interp, path, b, plus)) interp.call({path, "configure", "-text", b.text});
}

}  // namespace ui
