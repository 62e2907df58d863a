#pragma once
// TrueType text on RGBA images (FreeType, fonts found through fontconfig or the system font folders).
//
// Placement: a text is laid out from its drawing origin with the origin on the font's ascender line
// (anchor "left, ascender"); the ink box of a text is reported relative to that origin, so a caller
// that wants the ink at (x, y) draws at (x - left, y - top). Glyphs are laid on the image by their
// coverage, blending all four channels of the pixel toward the text colour (full coverage writes the
// colour, alpha included). Multi-line text puts its lines one line height plus `spacing` apart, the
// line height being the bottom of the letter "A"'s ink; lines are aligned left or centred on the
// widest line's advance.
//
// Threads: fonts share one FreeType library behind a lock, and each font keeps its rendered glyphs and
// kerning pairs behind a lock of its own (glyphs within 32 MB a font), so any thread may use any font.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raster/draw.h"
#include "raster/image.h"

namespace raster {

struct TextBox {
  double left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const TextBox&, const TextBox&) = default;
};

enum class TextAlign { Left, Center };

// Rows of an image, first to last inclusive: by default every row.
struct RowRange {
  int first = INT_MIN;
  int last = INT_MAX;
};

class Font;

// How far a glyph moves the pen. Unhinted: the outline's own advance in fractions of a pixel, as a
// shaping engine places glyphs, with kerning between the glyph pairs. Hinted: the hinted advance cut to
// whole pixels, and kerning asked and cut as ffmpeg's drawtext does (by character codes, whole pixels
// rounded down), for drawings that must land where that filter's text does.
enum class Advances { Unhinted, Hinted };

namespace testing {
// Off: every glyph is rendered and every kerning pair asked of FreeType anew, as a reference for the
// caches. On by default.
void set_text_caches(bool on);
// Bytes of rendered glyphs a font holds.
std::size_t cached_glyph_bytes(const Font& font);
}  // namespace testing

class Font {
 public:
  // A font file at a pixel size; nothing when it cannot be opened as a font.
  static std::shared_ptr<Font> from_file(const std::filesystem::path& file, int pixel_size,
                                         Advances advances = Advances::Unhinted);
  // A bare file name ("DejaVuSans-Bold.ttf") looked up in the system's font folders.
  static std::shared_ptr<Font> from_file_name(std::string_view file_name, int pixel_size);
  // A family through fontconfig ("DejaVu Sans", bold or not); nothing unless a font of that very
  // family is installed (no substitute).
  static std::shared_ptr<Font> from_family(std::string_view family, bool bold, int pixel_size);
  // Whatever sans-serif font the system gives; the built-in face when there is none at all, so that
  // callers always get a font that draws.
  static std::shared_ptr<Font> system_default(int pixel_size);
  // The built-in bitmap face (raster/builtin_font.h): printable ASCII in 5 x 7 pixel letters, a
  // hollow box for any other character, at its one size of 11 pixels whatever size is asked for
  // elsewhere; it draws no outline (a stroke width draws the plain letters). Needs no font file.
  static std::shared_ptr<Font> builtin();

  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  int pixel_size() const { return size_; }
  bool has_face() const { return face_ != nullptr || builtin_; }
  bool is_builtin() const { return builtin_; }
  Advances advances() const { return hinted_ ? Advances::Hinted : Advances::Unhinted; }
  const std::filesystem::path& file() const { return file_; }

  // Ink box of one line of text, drawn at the origin, with an outline of `stroke` pixels.
  TextBox bbox(std::string_view text, int stroke = 0) const;
  // Ink box of text that may hold line breaks.
  TextBox multiline_bbox(std::string_view text, TextAlign align = TextAlign::Left, int spacing = 4,
                         int stroke = 0) const;
  // Sum of the glyph advances of one line, in pixels.
  double advance(std::string_view text) const;

  // One line at (x, y) in `fill`; with `stroke` > 0 an outline of that width in `stroke_fill` first.
  // Only the image rows within `rows` are written: what the whole text gives on them. Returns the box
  // of the pixels it wrote.
  PixelBox draw(Image& img, double x, double y, std::string_view text, Rgba fill, int stroke = 0,
                Rgba stroke_fill = {}, RowRange rows = {}) const;
  // Text with line breaks.
  PixelBox draw_multiline(Image& img, double x, double y, std::string_view text, Rgba fill,
                          TextAlign align = TextAlign::Left, int spacing = 4, RowRange rows = {}) const;

  // While a hold lives, the font keeps every glyph it renders, however large, until its last hold
  // goes: a large text drawn piece by piece (a caption in bands of rows) renders each glyph once.
  class GlyphHold {
   public:
    GlyphHold() = default;
    GlyphHold(GlyphHold&& other) noexcept : font_(other.font_) { other.font_ = nullptr; }
    GlyphHold& operator=(GlyphHold&&) = delete;
    ~GlyphHold();

   private:
    friend class Font;
    explicit GlyphHold(const Font* font) : font_(font) {}
    const Font* font_ = nullptr;
  };
  [[nodiscard]] GlyphHold hold_glyphs() const;

  struct Glyph;
  struct Line;
  struct Cache;

 private:
  friend std::size_t testing::cached_glyph_bytes(const Font& font);
  Font();
  static std::shared_ptr<Font> open(const std::filesystem::path& file, int pixel_size,
                                    Advances advances = Advances::Unhinted);
  std::shared_ptr<const Glyph> render_glyph(char32_t cp, int stroke) const;
  long kerning(unsigned left, unsigned right) const;
  void shape(std::string_view text, int stroke, Line& out) const;
  double line_spacing(int spacing, int stroke) const;

  void* face_ = nullptr;  // FT_Face, shared with the fonts of other sizes opened from the same file
  void* ft_size_ = nullptr;  // FT_Size: this font's size of that face, made active for each use
  bool builtin_ = false;  // the bitmap face, with no FT_Face
  bool hinted_ = false;   // Advances::Hinted
  int size_ = 0;
  int ascender_ = 0;
  std::filesystem::path file_;
  // Rendered glyphs and kerning pairs, kept for the font's life within a byte budget; glyphs beyond
  // it (and very large ones) are rendered each time they are drawn.
  std::unique_ptr<Cache> cache_;
};

// The system font folders searched for a bare font file name, in order: the user's (XDG data home)
// and each XDG data folder's "fonts".
std::vector<std::filesystem::path> font_folders();

}  // namespace raster
