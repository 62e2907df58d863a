#include "raster/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_SIZES_H
#include FT_STROKER_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "raster/builtin_font.h"
#include "raster/font_file.h"
#include "text/case.h"
#include "text/utf8.h"

namespace raster {

struct Font::Glyph {
  int left = 0, top = 0;  // bitmap corner relative to the pen on the baseline (top upward)
  int width = 0, rows = 0;
  // rows x stride; the stride is the width rounded up to whole groups of 4 (coverage 0 past the width),
  // so a row blends in whole vector steps where the image leaves room.
  int stride = 0;
  std::vector<std::uint8_t> coverage;
  long advance = 0;  // 26.6
  unsigned index = 0;
};

// One line laid out: its glyphs with their pens (whole pixels right of the origin) and the pen after
// the last advance (26.6).
struct Font::Line {
  struct Placed {
    const Glyph* glyph;
    int pen;
  };
  std::vector<Placed> glyphs;
  std::vector<std::shared_ptr<const Glyph>> keep;  // the glyphs the cache does not hold
  long end = 0;
  void clear() {
    glyphs.clear();
    keep.clear();
    end = 0;
  }
};

namespace {

std::atomic<bool> caches_on{true};

// Rendered glyphs a font keeps, all sizes of glyph together; a glyph larger than kCachedGlyphBytes is
// never kept. Kerning pairs kept: the ASCII pairs in a table, up to kMaxKernPairs others.
constexpr size_t kFontCacheBytes = 32u << 20;
constexpr size_t kCachedGlyphBytes = 256 * 1024;
constexpr size_t kMaxKernPairs = 1u << 16;
constexpr std::int32_t kKernUnknown = INT32_MIN;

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
  // The walk meets thousands of files: each is told by the end of its path, without taking it apart.
  const std::string tail = "/" + std::string(name);
  const bool plain = name.find('/') == std::string_view::npos && !name.empty();
  auto named = [&](const std::filesystem::path& p) {
    return plain ? std::string_view(p.native()).ends_with(tail) : p.filename() == name;
  };
  for (const auto& dir : font_folders()) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        dir, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (named(it->path()) && it->is_regular_file(ec)) {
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

}  // namespace

// What a font keeps between calls, behind its own lock (taken before the FreeType lock, never after).
struct Font::Cache {
  std::mutex mu;
  std::array<std::shared_ptr<const Glyph>, 128> ascii;  // unstroked
  std::map<std::pair<char32_t, int>, std::shared_ptr<const Glyph>> others;
  size_t bytes = 0;
  // ASCII pairs by code points, [left][right], each left's row made on first use (a label uses few).
  std::array<std::unique_ptr<std::int32_t[]>, 128> ascii_kern;
  std::unordered_map<std::uint64_t, long> kern;  // by glyph indices
  // Glyphs beyond the budget or too large for it, kept while a hold lives.
  int holds = 0;
  std::map<std::pair<char32_t, int>, std::shared_ptr<const Glyph>> held;

  // The glyph of `cp`, kept when it fits the budget, else held by `line`. Under `mu`.
  const Glyph* glyph(const Font& font, char32_t cp, int stroke, Line& line) {
    std::shared_ptr<const Glyph>* slot = nullptr;
    if (stroke == 0 && cp < ascii.size()) {
      slot = &ascii[cp];
      if (*slot) return slot->get();
    } else if (auto it = others.find({cp, stroke}); it != others.end()) {
      return it->second.get();
    }
    if (holds > 0)
      if (auto it = held.find({cp, stroke}); it != held.end()) return it->second.get();
    auto g = font.render_glyph(cp, stroke);
    const size_t cost = g->coverage.size() + sizeof(Glyph) + 64;
    if (g->coverage.size() > kCachedGlyphBytes || bytes + cost > kFontCacheBytes) {
      if (holds > 0) held.emplace(std::make_pair(cp, stroke), g);
      line.keep.push_back(g);
      return g.get();
    }
    bytes += cost;
    const Glyph* out = g.get();
    if (slot)
      *slot = std::move(g);
    else
      others.emplace(std::make_pair(cp, stroke), std::move(g));
    return out;
  }

  // Kerning between two glyphs (26.6), by their code points and indices. Under `mu`.
  long kerning(const Font& font, char32_t left_cp, unsigned left, char32_t right_cp, unsigned right) {
    if (left_cp < 128 && right_cp < 128) {
      auto& row = ascii_kern[left_cp];
      if (!row) {
        row = std::make_unique<std::int32_t[]>(128);
        std::fill_n(row.get(), 128, kKernUnknown);
      }
      std::int32_t& k = row[right_cp];
      if (k == kKernUnknown) k = static_cast<std::int32_t>(font.kerning(left, right));
      return k;
    }
    const std::uint64_t key = (static_cast<std::uint64_t>(left) << 32) | right;
    if (auto it = kern.find(key); it != kern.end()) return it->second;
    const long k = font.kerning(left, right);
    if (kern.size() < kMaxKernPairs) kern.emplace(key, k);
    return k;
  }
};

namespace {

// A line to lay out into, reused by the thread (a call that lays out while another does gets its own).
class ScratchLine {
 public:
  ScratchLine() {
    if (pool().empty()) {
      line_ = std::make_unique<Font::Line>();
    } else {
      line_ = std::move(pool().back());
      pool().pop_back();
    }
  }
  ~ScratchLine() {
    line_->clear();  // lets go of uncached glyphs now
    pool().push_back(std::move(line_));
  }
  ScratchLine(const ScratchLine&) = delete;
  ScratchLine& operator=(const ScratchLine&) = delete;
  Font::Line& operator*() { return *line_; }
  Font::Line* operator->() { return line_.get(); }

 private:
  static std::vector<std::unique_ptr<Font::Line>>& pool() {
    thread_local std::vector<std::unique_ptr<Font::Line>> p;
    return p;
  }
  std::unique_ptr<Font::Line> line_;
};

}  // namespace

namespace testing {
void set_text_caches(bool on) {
  caches_on = on;
}
size_t cached_glyph_bytes(const Font& font) {
  std::lock_guard lock(font.cache_->mu);
  return font.cache_->bytes;
}
}  // namespace testing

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

Font::Font() : cache_(std::make_unique<Font::Cache>()) {}

Font::GlyphHold Font::hold_glyphs() const {
  std::lock_guard lock(cache_->mu);
  ++cache_->holds;
  return GlyphHold(this);
}

Font::GlyphHold::~GlyphHold() {
  if (!font_) return;
  std::lock_guard lock(font_->cache_->mu);
  if (--font_->cache_->holds == 0) font_->cache_->held.clear();
}

namespace {

// The faces open, by file: the fonts of every size opened from one file share its face, each with a
// size of its own, so that the face's tables (character map, glyph locations, kerning) are held once.
// Guarded by ft_mutex(); never destroyed, as fonts may go after the end of main.
struct SharedFace {
  FT_Face face = nullptr;
  int fonts = 0;
};
std::map<std::filesystem::path, SharedFace>& shared_faces() {
  static auto* faces = new std::map<std::filesystem::path, SharedFace>;
  return *faces;
}

}  // namespace

std::shared_ptr<Font> Font::open(const std::filesystem::path& file, int pixel_size, Advances advances) {
  std::shared_ptr<Font> font(new Font());
  font->size_ = std::max(1, pixel_size);
  font->hinted_ = advances == Advances::Hinted;
  if (file.empty()) return font;
  std::lock_guard lock(ft_mutex());
  FT_Library lib = ft_library();
  if (!lib) return font;
  auto& faces = shared_faces();
  const auto held = faces.find(file);
  FT_Face face = held != faces.end() ? held->second.face : nullptr;
  if (!face && open_font_file(lib, file.c_str(), 0, &face) != 0) return font;
  FT_Size size = nullptr;
  if (FT_New_Size(face, &size) != 0 || FT_Activate_Size(size) != 0 ||
      FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font->size_)) != 0) {
    if (size) FT_Done_Size(size);
    if (held == faces.end()) FT_Done_Face(face);
    return font;
  }
  SharedFace& shared = faces[file];
  shared.face = face;
  ++shared.fonts;
  font->face_ = face;
  font->ft_size_ = size;
  font->file_ = file;
  font->ascender_ = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  return font;
}

std::shared_ptr<Font> Font::from_file(const std::filesystem::path& file, int pixel_size, Advances advances) {
  auto f = open(file, pixel_size, advances);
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
  auto f = open(fontconfig_file("sans-serif:bold", {}), pixel_size);
  return f->has_face() ? f : builtin();
}

std::shared_ptr<Font> Font::builtin() {
  // One for the process: its glyphs are made once, behind the font's own lock.
  static const std::shared_ptr<Font> face = [] {
    std::shared_ptr<Font> f(new Font());
    f->builtin_ = true;
    f->size_ = builtin_face::kHeight;
    f->ascender_ = builtin_face::kAscent;
    return f;
  }();
  return face;
}

Font::~Font() {
  if (face_) {
    std::lock_guard lock(ft_mutex());
    FT_Done_Size(static_cast<FT_Size>(ft_size_));
    auto& faces = shared_faces();
    const auto shared = faces.find(file_);
    if (shared != faces.end() && --shared->second.fonts == 0) {
      FT_Done_Face(shared->second.face);
      faces.erase(shared);
    }
  }
}

std::shared_ptr<const Font::Glyph> Font::render_glyph(char32_t cp, int stroke) const {
  auto g = std::make_shared<Glyph>();
  if (builtin_) {
    // The bitmap trimmed to its ink, as FreeType gives glyphs; an outline is not drawn by this face.
    const builtin_face::Rows& rows = builtin_face::glyph(cp);
    g->advance = builtin_face::kAdvance * 64;
    int r0 = builtin_face::kGlyphRows, r1 = -1, c0 = builtin_face::kGlyphWidth, c1 = -1;
    for (int r = 0; r < builtin_face::kGlyphRows; ++r)
      for (int c = 0; c < builtin_face::kGlyphWidth; ++c)
        if (rows[r] & (0x10 >> c)) {
          r0 = std::min(r0, r), r1 = std::max(r1, r), c0 = std::min(c0, c), c1 = std::max(c1, c);
        }
    if (r1 < 0) return g;
    g->left = c0;
    g->top = builtin_face::kBodyRows - r0;
    g->width = c1 - c0 + 1;
    g->rows = r1 - r0 + 1;
    g->stride = (g->width + 3) & ~3;
    g->coverage.assign(static_cast<size_t>(g->stride) * g->rows, 0);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c)
        if (rows[r] & (0x10 >> c)) g->coverage[static_cast<size_t>(r - r0) * g->stride + (c - c0)] = 255;
    return g;
  }
  std::lock_guard lock(ft_mutex());
  FT_Face face = static_cast<FT_Face>(face_);
  FT_Activate_Size(static_cast<FT_Size>(ft_size_));
  g->index = FT_Get_Char_Index(face, cp);
  if (FT_Load_Glyph(face, g->index, FT_LOAD_DEFAULT) == 0) {
    // Unhinted advances (16.16 to 26.6), as a shaping engine places glyphs; or the hinted advance in
    // whole pixels.
    if (hinted_)
      g->advance = static_cast<long>(face->glyph->advance.x >> 6) * 64;
    else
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
        g->stride = (g->width + 3) & ~3;
        g->coverage.assign(static_cast<size_t>(g->stride) * g->rows, 0);
        for (int r = 0; r < g->rows; ++r) {
          const unsigned char* src = bm.buffer + static_cast<long>(r) * bm.pitch;
          std::copy(src, src + g->width, g->coverage.begin() + static_cast<long>(r) * g->stride);
        }
      }
      FT_Done_Glyph(gl);
    }
  }
  return g;
}

long Font::kerning(unsigned left, unsigned right) const {
  FT_Vector d{};
  std::lock_guard lock(ft_mutex());
  FT_Activate_Size(static_cast<FT_Size>(ft_size_));
  return FT_Get_Kerning(static_cast<FT_Face>(face_), left, right, FT_KERNING_DEFAULT, &d) == 0 ? d.x : 0;
}

// Lays out one line glyph by glyph, with kerning between pairs.
void Font::shape(std::string_view text, int stroke, Line& out) const {
  out.clear();
  if (!has_face()) return;
  const bool kern = face_ && FT_HAS_KERNING(static_cast<FT_Face>(face_));
  const bool cached = caches_on;
  std::unique_lock lock(cache_->mu, std::defer_lock);
  if (cached) lock.lock();
  long pen = 0;
  unsigned prev = 0;
  char32_t prev_cp = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = text::next_code_point(text, pos);
    const Glyph* g;
    if (cached) {
      g = cache_->glyph(*this, cp, stroke, out);
    } else {
      out.keep.push_back(render_glyph(cp, stroke));
      g = out.keep.back().get();
    }
    if (hinted_) {
      // ffmpeg's text filter asks the kerning table with the character codes themselves standing for
      // glyph numbers (which for most fonts finds no pair), and moves by whole pixels rounded down.
      if (kern && !out.glyphs.empty() && cp) {
        const long k = cached ? cache_->kerning(*this, prev_cp, prev_cp, cp, cp) : kerning(prev_cp, cp);
        pen += (k >> 6) * 64;
      }
    } else if (kern && prev && g->index) {
      pen += cached ? cache_->kerning(*this, prev_cp, prev, cp, g->index) : kerning(prev, g->index);
    }
    out.glyphs.push_back({g, static_cast<int>((pen + 32) >> 6)});
    pen += g->advance;
    prev = g->index;
    prev_cp = cp;
  }
  out.end = pen;
}

double Font::advance(std::string_view text) const {
  if (!has_face()) return 0;
  ScratchLine line;
  shape(text, 0, *line);
  return line->end / 64.0;
}

TextBox Font::bbox(std::string_view text, int stroke) const {
  if (!has_face() || text.empty()) return {};
  // Across: from the origin (or the ink left of it) to the advance (or the ink beyond it); down: the ink.
  // (A glyph's advance does not depend on its outline, so the outlined line ends where the plain one does.)
  ScratchLine line;
  shape(text, stroke, *line);
  double x0 = 0, x1 = std::nearbyint(line->end / 64.0), y0 = 1e18, y1 = -1e18;
  bool ink = false;
  for (const auto& [gp, pen] : line->glyphs) {
    const Glyph& g = *gp;
    if (g.width == 0 || g.rows == 0) continue;
    ink = true;
    x0 = std::min<double>(x0, pen + g.left);
    x1 = std::max<double>(x1, pen + g.left + g.width);
    y0 = std::min<double>(y0, ascender_ - g.top);
    y1 = std::max<double>(y1, ascender_ - g.top + g.rows);
  }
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
                    Rgba stroke_fill, RowRange rows) const {
  PixelBox box;
  const int ox = static_cast<int>(std::floor(x + 0.5)), oy = static_cast<int>(std::floor(y + 0.5));
  const int row_lo = std::max(0, rows.first), row_hi = std::min(img.height - 1, rows.last);
  if (row_hi < row_lo) return box;
  ScratchLine line;
  const bool cached = caches_on;
  auto lay = [&](int s, Rgba ink) {
    shape(text, s, *line);
    for (const auto& [gp, pen] : line->glyphs) {
      const Glyph& g = *gp;
      const int gx = ox + pen + g.left, gy = oy + ascender_ - g.top;
      const int r0 = std::max(0, row_lo - gy), r1 = std::min(g.rows, row_hi + 1 - gy);
      const int c0 = std::max(0, -gx), c1 = std::min(g.width, img.width - gx);
      if (r1 > r0 && c1 > c0) box.add({gx + c0, gy + r0, gx + c1 - 1, gy + r1 - 1});
      // The row's padding is blended too (coverage 0 keeps the pixel) when the image goes on that far.
      int n = c1 - c0;
      if (const int whole = (n + 3) & ~3; c0 + whole <= g.stride && gx + c0 + whole <= img.width) n = whole;
      for (int r = r0; r < r1; ++r) {
        const std::uint8_t* cov = g.coverage.data() + static_cast<size_t>(r) * g.stride;
        std::uint8_t* px = img.pixel(gx + c0, gy + r);
        if (cached) {
          blend_coverage_row(px, ink, cov + c0, n);
        } else {
          for (int c = c0; c < c1; ++c, px += 4)
            blend_coverage(px, ink, cov[c]);
        }
      }
    }
  };
  if (stroke > 0) lay(stroke, stroke_fill);
  lay(0, fill);
  return box;
}

PixelBox Font::draw_multiline(Image& img, double x, double y, std::string_view text, Rgba fill,
                              TextAlign align, int spacing, RowRange rows) const {
  PixelBox box;
  const auto lines = split_lines(text);
  double max_w = 0;
  for (const auto& l : lines)
    max_w = std::max(max_w, advance(l));
  const double step = line_spacing(spacing, 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    const double dx = align == TextAlign::Center ? (max_w - advance(lines[i])) / 2.0 : 0.0;
    box.add(draw(img, x + dx, y + step * i, lines[i], fill, 0, {}, rows));
  }
  return box;
}

}  // namespace raster
