#include "raster/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "text/case.h"
#include "text/utf8.h"

namespace raster {

struct Font::Glyph {
  int left = 0, top = 0;  // bitmap corner relative to the pen on the baseline (top upward)
  int width = 0, rows = 0;
  std::vector<std::uint8_t> coverage;  // rows x width
  long advance = 0;                    // 26.6
  unsigned index = 0;
};

namespace {

std::mutex& ft_mutex() {
  static std::mutex m;
  return m;
}

// The process's FreeType library, made on first use; null when FreeType cannot start.
FT_Library ft_library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) return static_cast<FT_Library>(nullptr);
    return l;
  }();
  return lib;
}

// Bare file name -> path found, remembered for the process (the folders are walked once per name).
std::filesystem::path find_font_file(std::string_view name) {
  static std::mutex m;
  static std::map<std::string, std::filesystem::path, std::less<>> found;
  std::lock_guard lock(m);
  if (auto it = found.find(name); it != found.end()) return it->second;
  std::filesystem::path hit;
  for (const auto& dir : font_folders()) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        dir, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() == name && it->is_regular_file(ec)) {
        hit = it->path();
        break;
      }
    }
    if (!hit.empty()) break;
  }
  found.emplace(std::string(name), hit);
  return hit;
}

// The font file fontconfig picks for a pattern; with `exact_family`, only a font of that family.
std::filesystem::path fontconfig_file(const std::string& pattern_text, const std::string& exact_family) {
  static std::mutex m;
  std::lock_guard lock(m);
  if (!FcInit()) return {};
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text.c_str()));
  if (!pat) return {};
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &res);
  FcPatternDestroy(pat);
  std::filesystem::path out;
  if (match) {
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    const bool has_file = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    const bool has_family = FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch;
    if (has_file &&
        (exact_family.empty() ||
         (has_family && text::lower(reinterpret_cast<const char*>(family)) == text::lower(exact_family))))
      out = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

constexpr size_t kCachedGlyphBytes = 256 * 1024;

}  // namespace

std::vector<std::filesystem::path> font_folders() {
  std::vector<std::filesystem::path> out;
  const char* home = std::getenv("HOME");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home)
    out.emplace_back(std::filesystem::path(data_home) / "fonts");
  else if (home && *home)
    out.emplace_back(std::filesystem::path(home) / ".local/share/fonts");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.emplace_back(std::filesystem::path(list.substr(start, end - start)) / "fonts");
    start = end + 1;
  }
  return out;
}

std::shared_ptr<Font> Font::open(const std::filesystem::path& file, int pixel_size) {
  std::shared_ptr<Font> font(new Font());
  font->size_ = std::max(1, pixel_size);
  if (file.empty()) return font;
  std::lock_guard lock(ft_mutex());
  FT_Library lib = ft_library();
  if (!lib) return font;
  FT_Face face = nullptr;
  if (FT_New_Face(lib, file.c_str(), 0, &face) != 0) return font;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font->size_)) != 0) {
    FT_Done_Face(face);
    return font;
  }
  font->face_ = face;
  font->file_ = file;
  font->ascender_ = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  return font;
}

std::shared_ptr<Font> Font::from_file(const std::filesystem::path& file, int pixel_size) {
  auto f = open(file, pixel_size);
  return f->has_face() ? f : nullptr;
}

std::shared_ptr<Font> Font::from_file_name(std::string_view file_name, int pixel_size) {
  const auto path = find_font_file(file_name);
  return path.empty() ? nullptr : from_file(path, pixel_size);
}

std::shared_ptr<Font> Font::from_family(std::string_view family, bool bold, int pixel_size) {
  const std::string fam(family);
  const auto path = fontconfig_file(fam + (bold ? ":bold" : ""), fam);
  return path.empty() ? nullptr : from_file(path, pixel_size);
}

std::shared_ptr<Font> Font::system_default(int pixel_size) {
  return open(fontconfig_file("sans-serif:bold", {}), pixel_size);
}

Font::~Font() {
  if (face_) {
    std::lock_guard lock(ft_mutex());
    FT_Done_Face(static_cast<FT_Face>(face_));
  }
}

std::shared_ptr<const Font::Glyph> Font::glyph(char32_t cp, int stroke) const {
  auto key = std::make_pair(cp, stroke);
  if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
  auto g = std::make_shared<Glyph>();
  std::lock_guard lock(ft_mutex());
  FT_Face face = static_cast<FT_Face>(face_);
  g->index = FT_Get_Char_Index(face, cp);
  if (FT_Load_Glyph(face, g->index, FT_LOAD_DEFAULT) == 0) {
    // Unhinted advances (16.16 to 26.6), as a shaping engine places glyphs.
    g->advance = static_cast<long>(face->glyph->linearHoriAdvance >> 10);
    FT_Glyph gl = nullptr;
    if (FT_Get_Glyph(face->glyph, &gl) == 0) {
      if (stroke > 0) {
        FT_Stroker stroker = nullptr;
        if (FT_Stroker_New(ft_library(), &stroker) == 0) {
          FT_Stroker_Set(stroker, static_cast<FT_Fixed>(stroke) * 64, FT_STROKER_LINECAP_ROUND,
                         FT_STROKER_LINEJOIN_ROUND, 0);
          FT_Glyph_Stroke(&gl, stroker, 1);
          FT_Stroker_Done(stroker);
        }
      }
      if (FT_Glyph_To_Bitmap(&gl, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0) {
        auto* bg = reinterpret_cast<FT_BitmapGlyph>(gl);
        const FT_Bitmap& bm = bg->bitmap;
        g->left = bg->left;
        g->top = bg->top;
        g->width = static_cast<int>(bm.width);
        g->rows = static_cast<int>(bm.rows);
        g->coverage.resize(static_cast<size_t>(g->width) * g->rows);
        for (int r = 0; r < g->rows; ++r) {
          const unsigned char* src = bm.buffer + static_cast<long>(r) * bm.pitch;
          std::copy(src, src + g->width, g->coverage.begin() + static_cast<long>(r) * g->width);
        }
      }
      FT_Done_Glyph(gl);
    }
  }
  if (g->coverage.size() <= kCachedGlyphBytes) glyphs_.emplace(key, g);
  return g;
}

// Calls each(glyph, pen_x_pixels) for every glyph of one line, with kerning between pairs.
template <class F>
void Font::layout(std::string_view text, int stroke, F&& each) const {
  if (!face_) return;
  FT_Face face = static_cast<FT_Face>(face_);
  const bool kern = FT_HAS_KERNING(face);
  long pen = 0;
  unsigned prev = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = text::next_code_point(text, pos);
    const auto gp = glyph(cp, stroke);
    const Glyph& g = *gp;
    if (kern && prev && g.index) {
      FT_Vector d{};
      std::lock_guard lock(ft_mutex());
      if (FT_Get_Kerning(face, prev, g.index, FT_KERNING_DEFAULT, &d) == 0) pen += d.x;
    }
    each(g, static_cast<int>((pen + 32) >> 6));
    pen += g.advance;
    prev = g.index;
  }
}

double Font::advance(std::string_view text) const {
  if (!face_) return 0;
  long pen = 0;
  size_t pos = 0;
  FT_Face face = static_cast<FT_Face>(face_);
  const bool kern = FT_HAS_KERNING(face);
  unsigned prev = 0;
  while (pos < text.size()) {
    const auto gp = glyph(text::next_code_point(text, pos), 0);
    const Glyph& g = *gp;
    if (kern && prev && g.index) {
      FT_Vector d{};
      std::lock_guard lock(ft_mutex());
      if (FT_Get_Kerning(face, prev, g.index, FT_KERNING_DEFAULT, &d) == 0) pen += d.x;
    }
    pen += g.advance;
    prev = g.index;
  }
  return pen / 64.0;
}

TextBox Font::bbox(std::string_view text, int stroke) const {
  if (!face_ || text.empty()) return {};
  // Across: from the origin (or the ink left of it) to the advance (or the ink beyond it); down: the ink.
  double x0 = 0, x1 = std::nearbyint(advance(text)), y0 = 1e18, y1 = -1e18;
  bool ink = false;
  layout(text, stroke, [&](const Glyph& g, int pen) {
    if (g.width == 0 || g.rows == 0) return;
    ink = true;
    x0 = std::min<double>(x0, pen + g.left);
    x1 = std::max<double>(x1, pen + g.left + g.width);
    y0 = std::min<double>(y0, ascender_ - g.top);
    y1 = std::max<double>(y1, ascender_ - g.top + g.rows);
  });
  if (!ink) y0 = y1 = ascender_;
  return {x0, y0, x1, y1};
}

double Font::line_spacing(int spacing, int stroke) const {
  return bbox("A", stroke).bottom + stroke + spacing;
}

TextBox Font::multiline_bbox(std::string_view text, TextAlign align, int spacing, int stroke) const {
  const auto lines = split_lines(text);
  double max_w = 0;
  for (const auto& l : lines)
    max_w = std::max(max_w, advance(l));
  const double step = line_spacing(spacing, stroke);
  TextBox out{};
  bool first = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    const double dx = align == TextAlign::Center ? (max_w - advance(lines[i])) / 2.0 : 0.0;
    TextBox b = bbox(lines[i], stroke);
    b.left += dx;
    b.right += dx;
    b.top += step * i;
    b.bottom += step * i;
    if (first) {
      out = b;
      first = false;
    } else {
      out.left = std::min(out.left, b.left);
      out.top = std::min(out.top, b.top);
      out.right = std::max(out.right, b.right);
      out.bottom = std::max(out.bottom, b.bottom);
    }
  }
  return out;
}

PixelBox Font::draw(Image& img, double x, double y, std::string_view text, Rgba fill, int stroke,
                    Rgba stroke_fill) const {
  PixelBox box;
  const int ox = static_cast<int>(std::floor(x + 0.5)), oy = static_cast<int>(std::floor(y + 0.5));
  auto lay = [&](int s, Rgba ink) {
    layout(text, s, [&](const Glyph& g, int pen) {
      const int gx = ox + pen + g.left, gy = oy + ascender_ - g.top;
      const int r0 = std::max(0, -gy), r1 = std::min(g.rows, img.height - gy);
      const int c0 = std::max(0, -gx), c1 = std::min(g.width, img.width - gx);
      if (r1 > r0 && c1 > c0) box.add({gx + c0, gy + r0, gx + c1 - 1, gy + r1 - 1});
      for (int r = r0; r < r1; ++r) {
        const std::uint8_t* cov = g.coverage.data() + static_cast<size_t>(r) * g.width;
        std::uint8_t* px = img.pixel(gx + c0, gy + r);
        for (int c = c0; c < c1; ++c, px += 4)
          blend_coverage(px, ink, cov[c]);
      }
    });
  };
  if (stroke > 0) lay(stroke, stroke_fill);
  lay(0, fill);
  return box;
}

PixelBox Font::draw_multiline(Image& img, double x, double y, std::string_view text, Rgba fill,
                              TextAlign align, int spacing) const {
  PixelBox box;
  const auto lines = split_lines(text);
  double max_w = 0;
  for (const auto& l : lines)
    max_w = std::max(max_w, advance(l));
  const double step = line_spacing(spacing, 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    const double dx = align == TextAlign::Center ? (max_w - advance(lines[i])) / 2.0 : 0.0;
    box.add(draw(img, x + dx, y + step * i, lines[i], fill));
  }
  return box;
}

}  // namespace raster
