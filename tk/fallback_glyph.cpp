// How Tk shows a character its font lacks, redone step by step: the font's attributes become the
// pattern Tk builds, the font system sorts its faces for that pattern, and the first face in that
// order that has the character is the one Tk opens. The text library then sets that face at the
// pattern's pixel size in 64ths (cut toward zero), loads the glyph with the hinting the pattern
// asks for, thickens it when the pattern asks for a synthetic bold, renders grey coverage and moves
// the pen by the advance rounded to whole pixels. The display server lays that coverage on the
// picture as a solid colour through a mask: each channel ink x m + ground x (255 - m), each product
// divided by 255 with rounding.
#include "tk/fallback_glyph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "tk/internal.h"

#include <X11/Xft/Xft.h>
#include <fontconfig/fcfreetype.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

namespace tk {

namespace {

// What a font asks for, as Tk reads it from a description or a named font.
struct Asked {
  std::string family;  // empty: none asked
  double points = 12;
  bool bold = false;
  int slant = FC_SLANT_ROMAN;
};

std::optional<double> number(const std::string& text) {
  try {
    std::size_t end = 0;
    const double v = std::stod(text, &end);
    if (end == text.size() && std::isfinite(v)) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A size Tk passes on as points: positive points, or none asked (12 points). A size in pixels Tk
// turns into points by the screen's size in millimetres, which this does not follow.
bool take_size(Asked& a, const std::string& text) {
  const std::optional<double> size = number(text);
  if (!size || *size < 0) return false;
  a.points = *size > 0 ? *size : 12.0;
  return true;
}

void take_style(Asked& a, const std::string& word) {
  if (word == "bold") a.bold = true;
  if (word == "normal") a.bold = false;
  if (word == "italic") a.slant = FC_SLANT_ITALIC;
  if (word == "roman") a.slant = FC_SLANT_ROMAN;
}

std::optional<Asked> asked(Interp& interp, const Obj& font) {
  try {
    Asked a;
    const std::vector<std::string> names = interp.call_list({"font", "names"});
    if (std::find(names.begin(), names.end(), font.str()) != names.end()) {
      a.family = interp.call({"font", "configure", font, "-family"});
      if (!take_size(a, interp.call({"font", "configure", font, "-size"}))) return std::nullopt;
      take_style(a, interp.call({"font", "configure", font, "-weight"}));
      take_style(a, interp.call({"font", "configure", font, "-slant"}));
      return a;
    }
    const std::vector<Obj> words = font.elements();
    if (words.empty()) return std::nullopt;
    if (words[0].str().starts_with("-")) {
      if (words.size() % 2 != 0) return std::nullopt;
      for (std::size_t i = 0; i < words.size(); i += 2) {
        const std::string option = words[i].str(), value = words[i + 1].str();
        if (option == "-family") a.family = value;
        else if (option == "-size") {
          if (!take_size(a, value)) return std::nullopt;
        } else if (option == "-weight" || option == "-slant") {
          take_style(a, value);
        } else if (option == "-underline" || option == "-overstrike") {
          continue;
        } else {
          return std::nullopt;
        }
      }
      return a;
    }
    // {family ?size? ?styles?}: a name such as "Sans:bold" or an X font name is the font system's to
    // read, not this.
    a.family = words[0].str();
    if (a.family.find_first_of(":,=") != std::string::npos || a.family.starts_with("-")) return std::nullopt;
    if (words.size() == 1) return std::nullopt;  // a lone name Tk may take as the font system's own
    if (!take_size(a, words[1].str())) return std::nullopt;
    for (std::size_t i = 2; i < words.size(); ++i)
      for (const Obj& style : words[i].elements())
        take_style(a, style.str());
    return a;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The first code point of `text` and its length; none for a malformed start.
std::optional<std::pair<char32_t, std::size_t>> first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return std::pair<char32_t, std::size_t>{c, 1};
  const auto tail = [&](std::size_t i) { return i < text.size() && (b(i) & 0xC0) == 0x80; };
  if ((c & 0xE0) == 0xC0 && tail(1)) {
    const char32_t v = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    if (v >= 0x80) return std::pair<char32_t, std::size_t>{v, 2};
  }
  if ((c & 0xF0) == 0xE0 && tail(1) && tail(2)) {
    const char32_t v = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) return std::pair<char32_t, std::size_t>{v, 3};
  }
  // Beyond the first plane: Tcl holds the character as two halves, and Tk joins them again before it
  // picks a face.
  if ((c & 0xF8) == 0xF0 && tail(1) && tail(2) && tail(3)) {
    const char32_t v = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
                       (b(3) & 0x3F);
    if (v >= 0x10000 && v <= 0x10FFFF) return std::pair<char32_t, std::size_t>{v, 4};
  }
  return std::nullopt;
}

// A font system or text library object, freed with `free` when this goes.
template <class T>
struct Owned {
  Owned(T* p, void (*free)(T*)) : p(p), free(free) {}
  Owned(Owned&& other) noexcept : p(std::exchange(other.p, nullptr)), free(other.free) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p) free(p);
  }
  T* p;
  void (*free)(T*);
};

bool get_bool(FcPattern* p, const char* name, bool fallback) {
  FcBool v = FcFalse;
  return FcPatternGetBool(p, name, 0, &v) == FcResultMatch ? v != FcFalse : fallback;
}
int get_int(FcPattern* p, const char* name, int fallback) {
  int v = 0;
  return FcPatternGetInteger(p, name, 0, &v) == FcResultMatch ? v : fallback;
}

// The faces the font system offers for the attributes `a` on the main window's display, in the
// order Tk takes them, with the pattern Tk asks with.
struct Faces {
  Owned<FcPattern> pattern{nullptr, FcPatternDestroy};
  Owned<FcFontSet> set{nullptr, FcFontSetDestroy};
};

// The pattern Tk asks the font system with for the attributes `a` on the main window's display.
Owned<FcPattern> asking_pattern(Interp& interp, const Asked& a) {
  Owned<FcPattern> owned{nullptr, FcPatternDestroy};
  Tk_Window main = Tk_MainWindow(interp.raw());
  if (main == nullptr) return owned;
  FcPattern* pattern = owned.p = FcPatternCreate();
  if (!pattern) return owned;
  if (!a.family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(a.family.c_str()));
  FcPatternAddDouble(pattern, FC_SIZE, a.points);
  // Tk asks for a normal weight as "medium".
  FcPatternAddInteger(pattern, FC_WEIGHT, a.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_MEDIUM);
  FcPatternAddInteger(pattern, FC_SLANT, a.slant);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  // The display's resolution and text settings: the pixel size, smoothing and hinting come from them.
  XftDefaultSubstitute(Tk_Display(main), Tk_ScreenNumber(main), pattern);
  return owned;
}

std::unique_ptr<Faces> sort_faces(Owned<FcPattern>& pattern) {
  auto faces = std::make_unique<Faces>();
  std::swap(faces->pattern.p, pattern.p);
  FcResult result = FcResultNoMatch;
  faces->set.p = FcFontSort(nullptr, faces->pattern.p, FcTrue, nullptr, &result);
  if (!faces->set.p || faces->set.p->nfont == 0) return nullptr;
  return faces;
}

// The glyph of `c` among `faces`; none where Tk would draw it from the font's own face, or where
// this would not draw it as the window system does.
std::optional<FallbackGlyph> rasterise(const Faces& faces, char32_t c) {
  FcFontSet* set = faces.set.p;
  int chosen = -1;
  for (int i = 0; i < set->nfont && chosen < 0; ++i) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch && charset &&
        FcCharSetHasChar(charset, c))
      chosen = i;
  }
  if (chosen <= 0) return std::nullopt;  // the font's own face, or a missing-glyph box from it
  Owned<FcPattern> face_pattern{FcFontRenderPrepare(nullptr, faces.pattern.p, set->fonts[chosen]), FcPatternDestroy};
  FcPattern* fp = face_pattern.p;
  if (!fp) return std::nullopt;

  FcChar8* file = nullptr;
  double pixels = 0, aspect = 1;
  if (FcPatternGetString(fp, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
  if (FcPatternGetDouble(fp, FC_PIXEL_SIZE, 0, &pixels) != FcResultMatch || !(pixels > 0)) return std::nullopt;
  if (FcPatternGetDouble(fp, FC_ASPECT, 0, &aspect) != FcResultMatch) aspect = 1;
  const int index = get_int(fp, FC_INDEX, 0);
  // Grey smoothing through the display's picture extension, upright, proportional, horizontal.
  const int rgba = get_int(fp, FC_RGBA, FC_RGBA_UNKNOWN);
  if (!get_bool(fp, FC_ANTIALIAS, true) || !get_bool(fp, XFT_RENDER, false)) return std::nullopt;
  if (rgba == FC_RGBA_RGB || rgba == FC_RGBA_BGR || rgba == FC_RGBA_VRGB || rgba == FC_RGBA_VBGR) return std::nullopt;
  FcMatrix* matrix = nullptr;
  for (int i = 0; FcPatternGetMatrix(fp, FC_MATRIX, i, &matrix) == FcResultMatch; ++i)
    if (matrix->xx != 1 || matrix->yy != 1 || matrix->xy != 0 || matrix->yx != 0) return std::nullopt;
  if (get_bool(fp, FC_VERTICAL_LAYOUT, false) || get_int(fp, FC_SPACING, FC_PROPORTIONAL) >= FC_MONO ||
      get_int(fp, FC_CHAR_WIDTH, 0) != 0)
    return std::nullopt;

  FT_Int32 flags = FT_LOAD_DEFAULT | FT_LOAD_COLOR;
  if (!get_bool(fp, "embeddedbitmap", false)) flags |= FT_LOAD_NO_BITMAP;
  const int hint_style = get_int(fp, FC_HINT_STYLE, FC_HINT_FULL);
  if (!get_bool(fp, FC_HINTING, true) || hint_style == FC_HINT_NONE) flags |= FT_LOAD_NO_HINTING;
  if (FC_HINT_NONE < hint_style && hint_style < FC_HINT_FULL) flags |= FT_LOAD_TARGET_LIGHT;
  if (get_bool(fp, FC_AUTOHINT, false)) flags |= FT_LOAD_FORCE_AUTOHINT;
  if (!get_bool(fp, FC_GLOBAL_ADVANCE, true)) flags |= FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH;
  const bool embolden = get_bool(fp, FC_EMBOLDEN, false);

  // The library and the face live only while the glyph is made: kept, they would hold as much memory
  // as the window system's tables this spares.
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return std::nullopt;
  Owned<FT_LibraryRec_> lib{library, [](FT_LibraryRec_* l) { FT_Done_FreeType(l); }};
  FT_Face ft = nullptr;
  if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &ft) != 0) return std::nullopt;
  Owned<FT_FaceRec_> face{ft, [](FT_FaceRec_* f) { FT_Done_Face(f); }};
  if (!FT_IS_SCALABLE(ft) || FT_HAS_COLOR(ft)) return std::nullopt;
  const auto ysize = static_cast<FT_F26Dot6>(pixels * 64.0);
  const auto xsize = static_cast<FT_F26Dot6>(pixels * aspect * 64.0);
  if (FT_Set_Char_Size(ft, xsize, ysize, 0, 0) != 0) return std::nullopt;
  const FT_UInt glyph = FcFreeTypeCharIndex(ft, c);
  if (glyph == 0) return std::nullopt;
  if (FT_Load_Glyph(ft, glyph, flags) != 0 &&
      ((flags & FT_LOAD_NO_BITMAP) == 0 || FT_Load_Glyph(ft, glyph, flags & ~FT_LOAD_NO_BITMAP) != 0))
    return std::nullopt;
  FT_GlyphSlot slot = ft->glyph;
  if (embolden) FT_GlyphSlot_Embolden(slot);
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
    return std::nullopt;
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.width > 0 && bm.rows > 0 && bm.pixel_mode != FT_PIXEL_MODE_GRAY) return std::nullopt;

  FallbackGlyph g;
  g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = static_cast<int>(bm.width);
  g.rows = static_cast<int>(bm.rows);
  g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
  for (int y = 0; y < g.rows; ++y) {
    const unsigned char* row = bm.pitch >= 0 ? bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch
                                             : bm.buffer + static_cast<std::ptrdiff_t>(g.rows - 1 - y) * -bm.pitch;
    std::copy(row, row + g.width, g.coverage.begin() + static_cast<std::ptrdiff_t>(y) * g.width);
  }
  return g;
}

// What an interpreter has worked out: the faces of each font in Tk's order, and the glyphs.
struct Known {
  using Font = std::tuple<std::string, double, bool, int>;  // family, points, bold, slant
  std::map<Font, std::unique_ptr<Faces>> faces;
  std::map<std::pair<Font, char32_t>, std::optional<FallbackGlyph>> glyphs;
};

// x * m / 255 with the display server's rounding.
std::uint32_t times(std::uint32_t x, std::uint32_t m) {
  const std::uint32_t t = x * m + 0x80;
  return (t + (t >> 8)) >> 8;
}

}  // namespace

std::optional<LeadingFallback> leading_fallback(Interp& interp, const Obj& font, std::string_view text) {
  const std::optional<std::pair<char32_t, std::size_t>> first = first_char(text);
  if (!first || first->first < 0x80 || !interp.has_tk()) return std::nullopt;
  if (first->second < text.size() && text[first->second] != ' ') return std::nullopt;
  const std::optional<Asked> a = asked(interp, font);
  if (!a) return std::nullopt;
  // The faces, their order and the glyphs do not change while the program runs: each font of this
  // interpreter's display is sorted once (as Tk sorts it once), each glyph made once.
  if (!impl_of(interp).fallback_glyphs) impl_of(interp).fallback_glyphs = std::make_shared<Known>();
  Known& known = *std::static_pointer_cast<Known>(impl_of(interp).fallback_glyphs);
  const Known::Font font_key{a->family, a->points, a->bold, a->slant};
  const std::pair<Known::Font, char32_t> key{font_key, first->first};
  auto it = known.glyphs.find(key);
  if (it == known.glyphs.end()) {
    auto faces = known.faces.find(font_key);
    if (faces == known.faces.end()) {
      Owned<FcPattern> pattern = asking_pattern(interp, *a);
      faces = known.faces.emplace(font_key, pattern.p ? sort_faces(pattern) : nullptr).first;
    }
    it = known.glyphs.emplace(key, faces->second ? rasterise(*faces->second, first->first) : std::nullopt).first;
  }
  if (!it->second) return std::nullopt;
  return LeadingFallback{*it->second, first->second};
}

std::uint32_t rgb_of(Interp& interp, const std::string& colour) {
  const std::vector<std::string> c = interp.call_list({"winfo", "rgb", ".", colour});
  if (c.size() != 3) throw Error("no colour \"" + colour + "\"");
  return (std::stoul(c[0]) >> 8) << 16 | (std::stoul(c[1]) >> 8) << 8 | std::stoul(c[2]) >> 8;
}

std::vector<std::uint8_t> lay_glyph(const FallbackGlyph& glyph, std::uint32_t ink, std::uint32_t ground) {
  std::vector<std::uint8_t> out(glyph.coverage.size() * 4);
  for (std::size_t i = 0; i < glyph.coverage.size(); ++i) {
    const std::uint32_t m = glyph.coverage[i];
    for (int ch = 0; ch < 3; ++ch) {
      const int shift = 16 - 8 * ch;
      out[i * 4 + ch] = static_cast<std::uint8_t>(times((ink >> shift) & 0xFF, m) +
                                                  times((ground >> shift) & 0xFF, 255 - m));
    }
    out[i * 4 + 3] = 0xFF;
  }
  return out;
}

std::vector<std::uint8_t> glyph_on_ground(const FallbackGlyph& glyph, int width, int height, int left, int top,
                                          std::uint32_t ink, std::uint32_t ground) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = static_cast<std::uint8_t>(ground >> 16);
    pixels[i + 1] = static_cast<std::uint8_t>(ground >> 8);
    pixels[i + 2] = static_cast<std::uint8_t>(ground);
    pixels[i + 3] = 0xFF;
  }
  const std::vector<std::uint8_t> laid = lay_glyph(glyph, ink, ground);
  for (int y = 0; y < glyph.rows; ++y)
    std::copy_n(laid.begin() + static_cast<std::ptrdiff_t>(y) * glyph.width * 4, glyph.width * 4,
                pixels.begin() + (static_cast<std::ptrdiff_t>(top + y) * width + left) * 4);
  return pixels;
}

}  // namespace tk
