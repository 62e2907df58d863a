#include "ui/flat_look.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ui/wide_plus.h"

namespace ui {

namespace {

// The signs that start some labels and that the interface fonts lack: Tk would map in a fallback
// font for each (with a good deal of memory for its tables) for that one character. The widgets draw
// them themselves instead, in the shape and at the advance the fallback font gives them.
//
// The full-width plus and minus take the shape of the one installed font that has them (see
// wide_plus.h). The arrows and triangles take DejaVu Sans's outlines, straight-edged polygons on an
// em of 2048: the arrows for a regular label, the triangles for a bold one, as the fallback faces
// the font system picks for those labels.
struct PolygonSign {
  std::string_view text;
  bool bold;
  int advance;  // font units
  std::vector<std::pair<int, int>> points;
};

const std::vector<PolygonSign>& polygon_signs() {
  static const std::vector<PolygonSign> signs = {
      {"\u2192", false, 1716,
       {{1616, 687}, {1616, 597}, {1223, 204}, {1103, 324}, {1336, 557}, {117, 557}, {117, 727}, {1336, 727},
        {1103, 960}, {1223, 1080}}},
      {"\u2190", false, 1716,
       {{100, 597}, {100, 687}, {493, 1080}, {613, 960}, {380, 727}, {1599, 727}, {1599, 557}, {380, 557},
        {613, 324}, {493, 204}}},
      {"\u2715", false, 1716,
       {{999, 746}, {1456, 289}, {1314, 148}, {858, 605}, {401, 148}, {259, 289}, {716, 746}, {259, 1203},
        {401, 1344}, {858, 888}, {1315, 1345}, {1457, 1204}}},
      {"\u25bc", true, 1575, {{6, 1316}, {1569, 1316}, {787, -252}}},
      {"\u25b6", true, 1575, {{6, -252}, {6, 1316}, {1569, 532}}},
  };
  return signs;
}
constexpr int kSignUnits = 2048;

// The full-width minus of zoom buttons, which the interface fonts lack as they lack the plus (the
// same fallback font has it): one bar, on an em of 1000 from 379 to 621 across and from 309 to 227
// above the baseline.
constexpr std::string_view kWideMinus = "\uff0d";

// The global array that holds, for each widget whose sign is drawn, the text the image stands for.
constexpr std::string_view kSignNote = "::qor_sign_shown";

// The leading sign of a label: its text, and which pixels it inks for a pen at x = 0 and the
// baseline at y = `ascent`.
struct Sign {
  std::string_view text;
  int advance = 0;
  int top = 0, bottom = 0;  // the ink's rows, bottom exclusive
  std::function<bool(int, int)> inked;
};

// A filled box of a sign's image, x1 and y1 exclusive.
struct Box {
  int x0, y0, x1, y1;
};

// The boxes of the full-width plus (two bars) or minus (one).
std::vector<Box> wide_boxes(bool plus, const WidePlus& g, int ascent) {
  if (plus) return {{g.x0, g.bar_y, g.x1, g.bar_y + g.bar}, {g.bar_x, g.y0, g.bar_x + g.bar, g.y1}};
  const double unit = g.advance / 1000.0;
  auto px = [](double v) { return static_cast<int>(std::lround(v)); };
  const int y0 = ascent - px(309 * unit);
  return {{px(379 * unit), y0, px(621 * unit), std::max(ascent - px(227 * unit), y0 + 1)}};
}

// The sign that starts `text` for `font`, or none.
std::optional<Sign> leading_sign(tk::Interp& interp, std::string_view text, const tk::Obj& font, int ascent) {
  const bool plus = starts_with_wide_plus(text);
  if (plus || text.starts_with(kWideMinus)) {
    const std::optional<WidePlus> g = wide_plus_of(interp, font, ascent);
    if (!g) return std::nullopt;
    std::vector<Box> boxes = wide_boxes(plus, *g, ascent);
    Sign s{plus ? kWidePlus : kWideMinus, g->advance, 0, 0, nullptr};
    s.top = std::min_element(boxes.begin(), boxes.end(), [](auto& a, auto& b) { return a.y0 < b.y0; })->y0;
    s.bottom = std::max_element(boxes.begin(), boxes.end(), [](auto& a, auto& b) { return a.y1 < b.y1; })->y1;
    s.inked = [boxes = std::move(boxes)](int x, int y) {
      return std::any_of(boxes.begin(), boxes.end(),
                         [&](const Box& b) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; });
    };
    return s;
  }
  for (const PolygonSign& p : polygon_signs()) {
    if (!text.starts_with(p.text)) continue;
    const std::optional<AskedFont> a = asked_font(interp, font);
    if (!a || a->bold != p.bold) return std::nullopt;
    // The font is set at its size in 64ths of a pixel, cut toward zero; its advance is scaled in
    // 16.16 fixed point as the font system scales it, and rounded to whole pixels.
    const long long em64 = static_cast<long long>(a->em * 64.0);
    const long long x_scale = ((em64 << 16) + kSignUnits / 2) / kSignUnits;
    const long long advance64 = (p.advance * x_scale + 0x8000) >> 16;
    const double scale = static_cast<double>(em64) / 64.0 / kSignUnits;
    Sign s{p.text, static_cast<int>((advance64 + 32) >> 6), ascent, ascent, nullptr};
    for (auto [u, v] : p.points) {
      s.top = std::min(s.top, ascent - static_cast<int>(std::ceil(v * scale)));
      s.bottom = std::max(s.bottom, ascent - static_cast<int>(std::floor(v * scale)));
    }
    // A pixel is inked when its middle lies inside the outline (even-odd).
    s.inked = [&points = p.points, scale, ascent](int x, int y) {
      const double u = (x + 0.5) / scale, v = (ascent - (y + 0.5)) / scale;
      bool inside = false;
      for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
        const double ui = points[i].first, vi = points[i].second, uj = points[j].first, vj = points[j].second;
        if ((vi > v) != (vj > v) && u < (uj - ui) * (v - vi) / (vj - vi) + ui) inside = !inside;
      }
      return inside;
    };
    return s;
  }
  return std::nullopt;
}

// A bitmap `width` x `height` with the sign's pixels set (the pen at x = `dx`), in `colour` on a
// clear ground. A bitmap rather than a photo: the first photo a process shows on a true-colour
// display asks the display for each of its 256 shades, one round trip each, and one colour needs
// none of them.
std::string sign_image(tk::Interp& interp, const Sign& sign, int dx, int width, int height,
                       const std::string& colour) {
  // X bitmap text: rows of whole bytes, the leftmost pixel in each byte's lowest bit.
  std::string xbm = "#define sign_width " + std::to_string(width) + "\n#define sign_height " +
                    std::to_string(height) + "\nstatic unsigned char sign_bits[] = {\n";
  const char* hex = "0123456789abcdef";
  for (int y = 0; y < height; ++y) {
    for (int x0 = 0; x0 < width; x0 += 8) {
      unsigned bits = 0;
      for (int b = 0; b < 8 && x0 + b < width; ++b)
        if (sign.inked(x0 + b - dx, y)) bits |= 1u << b;
      xbm += (y == 0 && x0 == 0) ? " 0x" : ", 0x";
      xbm += hex[bits >> 4];
      xbm += hex[bits & 15];
    }
  }
  xbm += " };\n";
  return interp.call({"image", "create", "bitmap", "-data", xbm, "-foreground", colour});
}

// The element of the array kSignNote that belongs to the widget `path`.
std::string sign_note(const std::string& path) {
  return std::string(kSignNote) + "(" + path + ")";
}

// The width Tk gives `text` in `font`.
int text_width(tk::Interp& interp, const tk::Obj& font, std::string_view text) {
  return text.empty() ? 0 : std::stoi(interp.call({"font", "measure", font, std::string(text)}));
}

// Puts the sign and the blanks after it into an image in front of the rest of the label of the
// classic button or label `path`, with the label's size and place unchanged; false when it cannot.
// Tk puts a widget's padding between an image and its text, so the image carries the left padding
// and the widget none, with its width fixed at what the text and its padding took. `active` is the
// colour under the pointer, for a button.
bool draw_sign(tk::Interp& interp, const std::string& path, std::string_view text, const tk::Obj& font, int padx,
               int pady, const std::string& fg, const std::string* active) {
  const int ascent = std::stoi(interp.call({"font", "metrics", font, "-ascent"}));
  const int line = std::stoi(interp.call({"font", "metrics", font, "-linespace"}));
  // The sign drawn with its pen at x = `dx` in images `w` x `h` (one more for the colour under the
  // pointer), the widget configured with `options` and the first image, and what the images stand
  // for kept beside it for shown_text. The images and that note go with the widget; the images it
  // showed before are let go.
  auto show = [&](const Sign& sign, int dx, int w, int h, std::vector<tk::Obj> options, std::string_view shown) {
    const std::string old = interp.call({path, "cget", "-image"});
    const std::string normal = sign_image(interp, sign, dx, w, h, fg);
    std::vector<tk::Obj> configure = {path, "configure", "-image", normal};
    configure.insert(configure.end(), options.begin(), options.end());
    interp.call(std::span<const tk::Obj>(configure));
    std::vector<tk::Obj> del = {"image", "delete", normal};
    if (active) {
      const std::string hover = sign_image(interp, sign, dx, w, h, *active);
      del.push_back(hover);
      interp.call({"bind", path, "<Enter>", tk::Obj::list({path, "configure", "-image", hover})});
      interp.call({"bind", path, "<Leave>", tk::Obj::list({path, "configure", "-image", normal})});
    }
    const std::string note = sign_note(path);
    interp.call({"set", note, std::string(shown)});
    const std::string script = tk::Obj::list(std::span<const tk::Obj>(del)).str() + "\n" +
                               tk::Obj::list({"unset", "-nocomplain", note}).str();
    interp.call({"bind", path, "<Destroy>", script});
    if (!old.empty()) interp.call({"image", "delete", old});
  };
  if (pady < 2) {
    // A lone sign in a widget with little padding: an image of the whole padded text, which Tk
    // centres as it centres the text and pads with nothing, so the widget keeps its size.
    const std::optional<Sign> sign = leading_sign(interp, text, font, pady + ascent);
    if (!sign || sign->text.size() != text.size() || line < sign->bottom - pady || sign->top < 0) return false;
    show(*sign, padx, sign->advance + 2 * padx, line + 2 * pady, {"-text", "", "-compound", "none"}, text);
    return true;
  }
  // Tk sets a lone text two pixels further in across, and one further down, than the text after an
  // image: the image takes up those pixels around the sign, and the vertical padding gives them back.
  const std::optional<Sign> sign = leading_sign(interp, text, font, ascent + 2);
  if (!sign || line < sign->bottom || sign->top < 0) return false;
  std::string_view rest = text.substr(sign->text.size());
  const std::size_t words = rest.find_first_not_of(' ');
  rest.remove_prefix(words == std::string_view::npos ? rest.size() : words);
  const std::string_view blanks = text.substr(sign->text.size(), text.size() - sign->text.size() - rest.size());
  const int image_w = 2 + padx + sign->advance + text_width(interp, font, blanks);
  const int width = image_w + text_width(interp, font, rest) + padx - 2;
  // A lone sign leaves an image alone, which Tk pads with nothing: its height in pixels is the text
  // line and the padding the character would have had, the image in its middle as after the padding.
  show(*sign, 1 + padx, image_w, line + 4,
       {"-text", std::string(rest), "-compound", "left", "-padx", 0, "-pady", pady - 2, "-width", width, "-height",
        rest.empty() ? line + 2 * pady : 0, "-anchor", "w"},
       text.substr(0, text.size() - rest.size()));
  return true;
}

// True when `text` starts with a sign the widgets draw themselves (with `polygons`, of any kind).
bool starts_with_sign(std::string_view text, bool polygons = true) {
  if (starts_with_wide_plus(text) || text.starts_with(kWideMinus)) return true;
  if (!polygons) return false;
  return std::any_of(polygon_signs().begin(), polygon_signs().end(),
                     [&](const PolygonSign& p) { return text.starts_with(p.text); });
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
  style_flat_indicator(interp, name, c.bg, c.accent);
}

void style_flat_indicator(tk::Interp& interp, const std::string& name, const std::string& ground,
                          const std::string& accent) {
  constexpr const char* off = "#484856";
  // The theme draws a selected radio button's dot a fixed 3 pixels inside its circle, which leaves a
  // thin ring of the accent round a large dot on a dense display: the dot takes the accent too, and
  // a selected circle is the accent whole. A check box's tick stands out in the ground's colour.
  const bool radio = std::string_view(name).ends_with("TRadiobutton");
  style_configure(interp, name,
                  {"-indicatorbackground", off, "-indicatorforeground", radio ? accent : ground,
                   "-upperbordercolor", off, "-lowerbordercolor", off});
  // A state that no entry names would take the theme's own map (white when pressed, its frame grey
  // when disabled, blue when neither on nor off): the last entry holds for every state.
  for (const char* option : {"-indicatorbackground", "-upperbordercolor", "-lowerbordercolor"})
    style_map(interp, name, option, {"selected", accent, "active", "#5f5f70", "", off});
}

void style_flat_tree(tk::Interp& interp, const std::string& tree, const std::string& heading,
                     const FlatColours& c, long long row_px, const tk::Obj& heading_padding,
                     const tk::Obj& heading_font) {
  style_configure(interp, tree,
                  {"-background", c.card, "-fieldbackground", c.card, "-foreground", c.fg, "-rowheight",
                   row_px, "-borderwidth", 0, "-bordercolor", c.border, "-lightcolor", c.card, "-darkcolor",
                   c.card});
  style_configure(interp, heading,
                  {"-background", c.card2, "-foreground", c.fg, "-relief", "solid", "-borderwidth", 1,
                   "-padding", heading_padding, "-font", heading_font});
  style_map(interp, tree, "-background", {"selected", FLAT_SELECTION});
  style_map(interp, tree, "-foreground", {"selected", c.fg});
}

void style_flat_combobox(tk::Interp& interp, const std::string& name, const FlatColours& c) {
  style_configure(interp, name,
                  {"-fieldbackground", c.card2, "-background", c.card2, "-foreground", c.fg, "-arrowcolor",
                   c.fg_dim, "-borderwidth", 0, "-bordercolor", c.border, "-lightcolor", c.card2, "-darkcolor",
                   c.card2});
  style_map(interp, name, "-fieldbackground", {"readonly", c.card2});
  style_map(interp, name, "-foreground", {"readonly", c.fg});
  style_map(interp, name, "-background", {"readonly", c.card2});
}

void style_dropdown_frame(tk::Interp& interp, const std::string& name, const std::string& background,
                          const std::string& outline) {
  style_configure(interp, name,
                  {"-background", background, "-bordercolor", outline, "-lightcolor", outline, "-darkcolor",
                   outline, "-relief", "solid", "-borderwidth", 1});
}

void dark_dropdown_list(tk::Interp& interp, const std::string& combo, const DropdownList& look) {
  const std::string own = interp.call({combo, "cget", "-postcommand"});
  const std::string post = interp.command(combo, [&interp, combo, look, own] {
    if (!interp.window_exists(combo)) return;
    // Tk makes the list at its first opening, right after this command; made here, it is the same
    // list, and Tk fills and places it as it would its own.
    const std::string popdown = interp.call({"ttk::combobox::PopdownWindow", combo});
    const std::string frame = popdown + ".f";
    if (interp.call({frame, "cget", "-style"}) != look.frame_style) {
      // The window itself too: the server paints its background the moment it maps, before Tk draws
      // the frame over it.
      interp.call({popdown, "configure", "-background", look.background});
      interp.call({frame, "configure", "-style", look.frame_style});
      interp.call({frame + ".l", "configure", "-background", look.background, "-foreground", look.foreground,
                   "-selectbackground", look.select_background, "-selectforeground", look.select_foreground,
                   "-highlightthickness", 0, "-borderwidth", 0, "-relief", "flat"});
      interp.call({frame + ".sb", "configure", "-style", look.scrollbar_style});
    }
    if (!own.empty()) interp.call({"uplevel", "#0", own});
  });
  interp.call({combo, "configure", "-postcommand", post});
}

void flat_button(tk::Interp& interp, const std::string& path, const FlatButton& b) {
  // A label that starts with a sign the fonts lack never holds it, not even for a moment: measuring
  // it would map a fallback font in.
  const bool sign = starts_with_sign(b.text, b.draw_signs);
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
  if (sign && !draw_sign(interp, path, b.text, b.font, b.padx, b.pady, b.fg, &b.active_fg))
    interp.call({path, "configure", "-text", b.text});
}

int measure_label(tk::Interp& interp, const tk::Obj& font, std::string_view text) {
  const std::optional<Sign> sign = starts_with_sign(text) ? leading_sign(interp, text, font, 0) : std::nullopt;
  if (!sign) return text_width(interp, font, text);
  return sign->advance + text_width(interp, font, text.substr(sign->text.size()));
}

void sign_label(tk::Interp& interp, const std::string& path, const std::string& text, const tk::Obj& font, int padx,
                int pady, const std::string& fg) {
  // A button's sign takes the button's colour under the pointer there.
  const bool button = interp.call({"winfo", "class", path}) == "Button";
  const std::string active = button ? interp.call({path, "cget", "-activeforeground"}) : std::string();
  if (starts_with_sign(text) && draw_sign(interp, path, text, font, padx, pady, fg, button ? &active : nullptr))
    return;
  const std::string old = interp.call({path, "cget", "-image"});
  interp.call({path, "configure", "-text", text, "-image", "", "-padx", padx, "-pady", pady, "-width", 0, "-height", 0});
  interp.call({"unset", "-nocomplain", sign_note(path)});
  if (!old.empty()) interp.call({"image", "delete", old});
}

std::string shown_text(tk::Interp& interp, const std::string& path) {
  const std::string note = sign_note(path);
  std::string sign;
  if (interp.call({"info", "exists", note}) == "1") sign = interp.call({"set", note});
  return sign + interp.call({path, "cget", "-text"});
}

}  // namespace ui
