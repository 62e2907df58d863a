#include "qorpixelmap/render/view_render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/render/renderer.h"

namespace qorpixelmap {

namespace {

// A pixelmap image shrunk for the preview, kept while its source render and the shrunk size stay.
struct Shrunk {
  std::weak_ptr<const raster::Image> source;
  int w = 0, h = 0;
  std::shared_ptr<const raster::Image> image;
};
std::unordered_map<std::string, Shrunk> shrunk_cache;

// Sources larger than this are sampled when shrunk rather than filtered: a wall that large would hold
// the window for seconds.
constexpr std::int64_t kMaxFilteredSource = 16LL * 1024 * 1024;

void check_size(const Canvas& c, std::int64_t w, std::int64_t h) {
  if (!IMAGING_AVAILABLE) throw RenderError("The image library is not installed.");
  if (!image_size_ok(w, h))
    throw RenderError("The canvas \"" + c.name + "\" is too large to draw: " + std::to_string(w) + " x " +
                      std::to_string(h) + " px.");
}

bool same_source(const std::weak_ptr<const raster::Image>& w, const std::shared_ptr<const raster::Image>& s) {
  return !w.expired() && !w.owner_before(s) && !s.owner_before(w);
}

// The source index of each of `n` picture pixels from `first` on, the picture showing `ratio` source
// pixels per picture pixel: the source pixel under each picture pixel's centre, within 0..limit - 1.
std::vector<std::int64_t> sample_index(std::int64_t first, int n, double ratio, std::int64_t limit) {
  std::vector<std::int64_t> out(static_cast<size_t>(std::max(0, n)));
  for (int i = 0; i < n; ++i)
    out[i] = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::floor((static_cast<double>(first + i) + 0.5) * ratio)), 0, limit - 1);
  return out;
}

raster::Image sample(const raster::Image& src, int w, int h) {
  const auto xs = sample_index(0, w, static_cast<double>(src.width) / w, src.width);
  const auto ys = sample_index(0, h, static_cast<double>(src.height) / h, src.height);
  raster::Image out = raster::blank_image(w, h);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* d = out.pixel(0, y);
    for (int x = 0; x < w; ++x, d += 4)
      std::copy_n(src.pixel(static_cast<int>(xs[x]), static_cast<int>(ys[y])), 4, d);
  }
  return out;
}

// The Lanczos (3-lobe) weights that make `out` pixels from `in` along one axis: for each output pixel
// the first source pixel and its weights, summing to 1.
struct Taps {
  std::vector<int> first, count;
  std::vector<float> weights;  // `width` a pixel
  int width = 0;
};

Taps lanczos_taps(int in, int out) {
  const double scale = static_cast<double>(in) / out, fs = std::max(scale, 1.0), support = 3.0 * fs;
  Taps t;
  t.width = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.first.resize(static_cast<size_t>(out));
  t.count.resize(static_cast<size_t>(out));
  t.weights.assign(static_cast<size_t>(out) * t.width, 0.0f);
  auto kernel = [](double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
  };
  for (int o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(centre - support + 0.5));
    const int hi = std::min(in, static_cast<int>(centre + support + 0.5));
    const int n = std::min(hi - lo, t.width);
    double sum = 0;
    float* w = &t.weights[static_cast<size_t>(o) * t.width];
    for (int i = 0; i < n; ++i)
      sum += (w[i] = static_cast<float>(kernel((lo + i + 0.5 - centre) / fs)));
    if (sum != 0)
      for (int i = 0; i < n; ++i)
        w[i] = static_cast<float>(w[i] / sum);
    t.first[o] = lo;
    t.count[o] = n;
  }
  return t;
}

// `src` shrunk to w x h by the Lanczos filter in two passes (rows, then columns) on premultiplied
// colour, so that the cost grows with the source's size and not with the square of the factor.
raster::Image shrink_lanczos(const raster::Image& src, int w, int h) {
  const Taps tx = lanczos_taps(src.width, w), ty = lanczos_taps(src.height, h);
  std::vector<float> rows(static_cast<size_t>(w) * src.height * 4);
  for (int y = 0; y < src.height; ++y) {
    const std::uint8_t* line = src.pixel(0, y);
    float* d = &rows[static_cast<size_t>(y) * w * 4];
    for (int x = 0; x < w; ++x, d += 4) {
      const float* wt = &tx.weights[static_cast<size_t>(x) * tx.width];
      float r = 0, g = 0, b = 0, a = 0;
      const std::uint8_t* p = line + static_cast<size_t>(tx.first[x]) * 4;
      for (int i = 0; i < tx.count[x]; ++i, p += 4) {
        const float pa = p[3] * wt[i];
        r += p[0] * pa, g += p[1] * pa, b += p[2] * pa, a += pa;
      }
      d[0] = r, d[1] = g, d[2] = b, d[3] = a;
    }
  }
  raster::Image out = raster::blank_image(w, h);
  std::vector<float> acc(static_cast<size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* wt = &ty.weights[static_cast<size_t>(y) * ty.width];
    for (int i = 0; i < ty.count[y]; ++i) {
      const float* r = &rows[static_cast<size_t>(ty.first[y] + i) * w * 4];
      for (size_t k = 0; k < acc.size(); ++k)
        acc[k] += r[k] * wt[i];
    }
    std::uint8_t* d = out.pixel(0, y);
    for (int x = 0; x < w; ++x, d += 4) {
      const float a = acc[static_cast<size_t>(x) * 4 + 3];
      auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
      if (a <= 0.5f) continue;  // transparent: stays (0, 0, 0, 0)
      for (int c = 0; c < 3; ++c)
        d[c] = byte(acc[static_cast<size_t>(x) * 4 + c] / a);
      d[3] = byte(a);
    }
  }
  return out;
}

// The kept shrink of the pixelmap `id` when it was made from `src` at w x h, else null.
std::shared_ptr<const raster::Image> kept_shrink(const std::string& id,
                                                 const std::shared_ptr<const raster::Image>& src, int w,
                                                 int h) {
  auto it = shrunk_cache.find(id);
  if (it != shrunk_cache.end() && it->second.w == w && it->second.h == h &&
      same_source(it->second.source, src))
    return it->second.image;
  return nullptr;
}

raster::Image make_shrink(const raster::Image& src, int w, int h) {
  const bool filter = static_cast<std::int64_t>(src.width) * src.height <= kMaxFilteredSource;
  return filter ? shrink_lanczos(src, w, h) : sample(src, w, h);
}

// One pixelmap of a shrunk picture: its render, where and how large it shows, and its shrink.
struct Placed {
  const Pixelmap* pm = nullptr;
  std::shared_ptr<const raster::Image> src, small;
  std::int64_t x = 0, y = 0;
  int w = 0, h = 0;
};

// Makes the shrinks `placed` lacks, spread over threads (a zoom step shrinks every pixelmap anew).
void make_missing_shrinks(std::vector<Placed>& placed) {
  std::vector<Placed*> todo;
  for (Placed& p : placed)
    if (!p.small) todo.push_back(&p);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < todo.size(); i = next++)
      todo[i]->small =
          std::make_shared<const raster::Image>(make_shrink(*todo[i]->src, todo[i]->w, todo[i]->h));
  };
  const size_t n = std::min<size_t>(todo.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  std::vector<std::thread> threads;
  for (size_t t = 1; t < n; ++t)
    threads.emplace_back(work);
  work();
  for (auto& t : threads)
    t.join();
}

// Paints the canvas border onto the picture part `out` whose pixel (x, y) shows canvas pixel
// (xs[x], ys[y]) of a w x h canvas.
void paint_border(raster::Image& out, const Canvas& c, std::int64_t w, std::int64_t h,
                  const std::vector<std::int64_t>& xs, const std::vector<std::int64_t>& ys) {
  if (!c.show_bg_border || c.bg_border_px <= 0) return;
  const Rgba bc = _hex_to_rgb(c.bg_border_color);
  const std::int64_t bp = c.bg_border_px;
  raster::Draw d(out);
  for (int y = 0; y < out.height; ++y) {
    if (ys[y] < bp || ys[y] >= h - bp) {
      d.fill_box(0, y, out.width - 1, y, bc);
      continue;
    }
    for (int x = 0; x < out.width; ++x)
      if (xs[x] < bp || xs[x] >= w - bp) d.point(x, y, bc);
  }
}

int clamp_int(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, -(1LL << 30), 1LL << 30));
}

// The canvas logo as last drawn for the preview, kept while its file, size and opacity stay: a drag
// redraws many times a second, and decoding and resizing the file each time would cost more than the
// rest of the picture.
struct KeptLogo {
  std::string path;
  std::uintmax_t bytes = 0;
  std::filesystem::file_time_type written;
  std::int64_t w = 0, h = 0;
  double opacity = 0;
  std::shared_ptr<const raster::Image> image;
};
KeptLogo kept_logo;

// The canvas logo composited onto `out` at `rect` (in out's pixels), as _composite_logo draws it.
void composite_canvas_logo(raster::Image& out, const Canvas& canvas, const LogoRect& rect) {
  const auto path = resolve_logo_path(canvas);
  if (!path || !image_size_ok(rect.w, rect.h)) return;
  std::error_code e1, e2;
  const auto bytes = std::filesystem::file_size(*path, e1);
  const auto written = std::filesystem::last_write_time(*path, e2);
  if (e1 || e2) return;
  const bool same = kept_logo.image && kept_logo.path == *path && kept_logo.bytes == bytes &&
                    kept_logo.written == written && kept_logo.w == rect.w && kept_logo.h == rect.h &&
                    kept_logo.opacity == canvas.logo_opacity;
  if (!same) {
    raster::Image img = raster::blank_image(static_cast<int>(rect.w), static_cast<int>(rect.h));
    _composite_logo(img, canvas, LogoRect{0, 0, rect.w, rect.h});
    kept_logo = KeptLogo{*path,
                         bytes,
                         written,
                         rect.w,
                         rect.h,
                         canvas.logo_opacity,
                         std::make_shared<const raster::Image>(std::move(img))};
  }
  const raster::Image& img = *kept_logo.image;
  raster::alpha_composite(out, img, raster::PixelBox{0, 0, img.width - 1, img.height - 1}, clamp_int(rect.x),
                          clamp_int(rect.y));
}

}  // namespace

std::pair<std::int64_t, std::int64_t> preview_picture_size(const Canvas& canvas, double scale) {
  const auto b = canvas.bounds();
  if (!(scale > 0) || !std::isfinite(scale) || std::abs(scale - 1.0) <= kUnscaledBand) return b;
  auto side = [scale](std::int64_t v) {
    const double s = std::trunc(static_cast<double>(v) * scale);
    return std::max<std::int64_t>(1,
                                  s > 1e15 ? static_cast<std::int64_t>(1e15) : static_cast<std::int64_t>(s));
  };
  return {side(b.first), side(b.second)};
}

raster::Image render_canvas_region(const Canvas& canvas, std::int64_t x0, std::int64_t y0, int w, int h) {
  const auto [cw, ch] = canvas.bounds();
  check_size(canvas, cw, ch);
  const Rgba bg = _hex_to_rgb(canvas.bg_color);
  raster::Image out(w, h, bg.r, bg.g, bg.b, 255);
  std::vector<std::int64_t> xs(static_cast<size_t>(w)), ys(static_cast<size_t>(h));
  for (int i = 0; i < w; ++i)
    xs[i] = x0 + i;
  for (int i = 0; i < h; ++i)
    ys[i] = y0 + i;
  paint_border(out, canvas, cw, ch, xs, ys);
  for (const Pixelmap& pm : canvas.pixelmaps) {
    // Rendered even when it lies outside the part: its errors count as they do for the whole canvas.
    const auto img = render_pixelmap_cached(pm);
    raster::alpha_composite(out, *img, raster::PixelBox{0, 0, img->width - 1, img->height - 1},
                            clamp_int(pm.x - x0), clamp_int(pm.y - y0));
  }
  if (const auto r = logo_rect(canvas))
    composite_canvas_logo(out, canvas, {r->x - x0, r->y - y0, r->w, r->h});
  return out;
}

raster::PixelBox clip_to_picture(const Canvas& canvas, double scale, raster::PixelBox box) {
  const auto [W, H] = preview_picture_size(canvas, scale);
  box.x0 = std::max(box.x0, 0);
  box.y0 = std::max(box.y0, 0);
  box.x1 = static_cast<int>(std::min<std::int64_t>(box.x1, W - 1));
  box.y1 = static_cast<int>(std::min<std::int64_t>(box.y1, H - 1));
  if (!box.empty() && !image_size_ok(box.x1 - box.x0 + 1, box.y1 - box.y0 + 1))
    throw RenderError("The preview is too large to show.");
  return box;
}

raster::Image render_canvas_view(const Canvas& canvas, double scale, raster::PixelBox box) {
  const auto [w, h] = canvas.bounds();
  check_size(canvas, w, h);
  const auto [W, H] = preview_picture_size(canvas, scale);
  box = clip_to_picture(canvas, scale, box);
  if (box.empty()) return {};
  const int bw = box.x1 - box.x0 + 1, bh = box.y1 - box.y0 + 1;
  if (W == w && H == h) return render_canvas_region(canvas, box.x0, box.y0, bw, bh);
  const double rx = static_cast<double>(w) / static_cast<double>(W);
  const double ry = static_cast<double>(h) / static_cast<double>(H);
  const auto xs = sample_index(box.x0, bw, rx, w), ys = sample_index(box.y0, bh, ry, h);
  if (scale > 1) {
    // Enlarged: the canvas pixels under the part, each shown as a block.
    const raster::Image part =
        render_canvas_region(canvas, xs.front(), ys.front(), static_cast<int>(xs.back() - xs.front() + 1),
                             static_cast<int>(ys.back() - ys.front() + 1));
    raster::Image out = raster::blank_image(bw, bh);
    for (int y = 0; y < bh; ++y) {
      std::uint8_t* d = out.pixel(0, y);
      const int sy = static_cast<int>(ys[y] - ys.front());
      for (int x = 0; x < bw; ++x, d += 4)
        std::copy_n(part.pixel(static_cast<int>(xs[x] - xs.front()), sy), 4, d);
    }
    return out;
  }
  // Shrunk: each pixelmap shrunk once and kept, placed at its shrunk corner.
  std::erase_if(shrunk_cache, [](const auto& e) { return e.second.source.expired(); });
  const Rgba bg = _hex_to_rgb(canvas.bg_color);
  raster::Image out(bw, bh, bg.r, bg.g, bg.b, 255);
  paint_border(out, canvas, w, h, xs, ys);
  std::vector<Placed> placed;
  for (const Pixelmap& pm : canvas.pixelmaps) {
    Placed p{&pm, render_pixelmap_cached(pm)};
    p.x = std::llround(static_cast<double>(pm.x) / rx);
    p.y = std::llround(static_cast<double>(pm.y) / ry);
    p.w = static_cast<int>(std::max<std::int64_t>(1, std::llround(p.src->width / rx)));
    p.h = static_cast<int>(std::max<std::int64_t>(1, std::llround(p.src->height / ry)));
    if (p.x > box.x1 || p.y > box.y1 || p.x + p.w <= box.x0 || p.y + p.h <= box.y0) continue;
    p.small = kept_shrink(pm.id, p.src, p.w, p.h);
    placed.push_back(std::move(p));
  }
  make_missing_shrinks(placed);
  for (const Placed& p : placed) {
    shrunk_cache.insert_or_assign(p.pm->id, Shrunk{p.src, p.w, p.h, p.small});
    raster::alpha_composite(out, *p.small, raster::PixelBox{0, 0, p.w - 1, p.h - 1}, clamp_int(p.x - box.x0),
                            clamp_int(p.y - box.y0));
  }
  if (const auto r = logo_rect(canvas)) {
    const LogoRect s{static_cast<std::int64_t>(std::floor(static_cast<double>(r->x) / rx)) - box.x0,
                     static_cast<std::int64_t>(std::floor(static_cast<double>(r->y) / ry)) - box.y0,
                     std::max<std::int64_t>(1, std::llround(static_cast<double>(r->w) / rx)),
                     std::max<std::int64_t>(1, std::llround(static_cast<double>(r->h) / ry))};
    composite_canvas_logo(out, canvas, s);
  }
  return out;
}

void clear_view_cache() {
  shrunk_cache.clear();
  kept_logo = {};
}

}  // namespace qorpixelmap
