#include "qorpixelmap/render/logos.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/paint.h"
#include "raster/draw.h"
#include "raster/orientation.h"
#include "raster/resample.h"

namespace qorpixelmap {

namespace fs = std::filesystem;

namespace {

bool regular_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> resolve_logo_path(const LogoSettings& obj) {
  if (obj.logo_mode == "none") return std::nullopt;
  if (obj.logo_mode == "custom" && !obj.logo_path.empty() && regular_file(obj.logo_path))
    return obj.logo_path;
  if (obj.logo_mode == "default" || obj.logo_mode == "custom") {
    const std::string& def = module_paths().DEFAULT_LOGO_PATH;
    if (regular_file(def)) return def;
  }
  return std::nullopt;
}

double _auto_logo_scale(double lw, double lh, double w, double h, double frac) {
  if (lw <= 0 || lh <= 0) return 1.0;
  const double bw = std::max(1.0, w * frac), bh = std::max(1.0, h * frac);
  return std::max(0.02, std::min({bw / lw, bh / lh, 4.0}));
}

namespace {

// Whether the file's pixels decode, remembered for each version of a file (device, inode, size and
// modification time), so that the hit tests and renders that ask again do not decode it anew.
bool logo_decodes(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string key = path.string() + '\0' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) +
                          ':' + std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                          std::to_string(st.st_mtim.tv_nsec);
  static std::mutex lock;
  static std::unordered_map<std::string, bool> known;
  std::lock_guard<std::mutex> hold(lock);
  if (const auto it = known.find(key); it != known.end()) return it->second;
  const auto img = raster::load_upright_image(path);
  const bool ok = img && !img->empty();
  if (known.size() >= 256) known.clear();
  known.emplace(key, ok);
  return ok;
}

}  // namespace

std::optional<std::string> logo_file_problem(const fs::path& path) {
  if (!regular_file(path.string())) return "The logo file does not exist or is not a file:\n" + path.string();
  const auto info = raster::read_image_info(path);
  if (!info) return "The logo file is not a PNG or JPEG image, or it is damaged:\n" + path.string();
  if (info->width <= 0 || info->height <= 0 ||
      static_cast<std::int64_t>(info->width) * info->height > MAX_LOGO_FILE_PIXELS) {
    const auto [shown_w, shown_h] = raster::upright_size(*info);
    return "The logo image is too large (" + std::to_string(shown_w) + " x " + std::to_string(shown_h) +
           " px; at most " + std::to_string(MAX_LOGO_FILE_PIXELS / 1000000) + " million pixels):\n" +
           path.string();
  }
  // A sound header over damaged or cut-off pixel data would never be drawn.
  if (!logo_decodes(path))
    return "The logo file is not a PNG or JPEG image, or it is damaged:\n" + path.string();
  return std::nullopt;
}

std::optional<LogoRect> _logo_rect_of(const LogoSettings& obj, std::int64_t w, std::int64_t h) {
  const auto path = resolve_logo_path(obj);
  if (!path || !IMAGING_AVAILABLE || logo_file_problem(*path)) return std::nullopt;
  const auto info = raster::read_image_info(*path);
  if (!info) return std::nullopt;
  // The logo stands as it is meant to: a JPEG's EXIF orientation turns its sides.
  const auto [upright_w, upright_h] = raster::upright_size(*info);
  double lw = upright_w, lh = upright_h;
  const double scale = obj.logo_scale > 0
                           ? obj.logo_scale
                           : _auto_logo_scale(lw, lh, static_cast<double>(w), static_cast<double>(h));
  if (!std::isfinite(scale)) return std::nullopt;
  if (scale != 1.0) {
    lw = std::max(1.0, std::trunc(lw * scale));
    lh = std::max(1.0, std::trunc(lh * scale));
  }
  if (!image_size_ok(static_cast<std::int64_t>(std::min(lw, 1e12)),
                     static_cast<std::int64_t>(std::min(lh, 1e12))))
    return std::nullopt;
  LogoRect r{0, 0, static_cast<std::int64_t>(lw), static_cast<std::int64_t>(lh)};
  if (obj.logo_x && obj.logo_y) {
    r.x = *obj.logo_x;
    r.y = *obj.logo_y;
  } else {
    const std::int64_t margin = std::max<std::int64_t>(
        8, static_cast<std::int64_t>(std::trunc(static_cast<double>(std::min(w, h)) * 0.02)));
    r.x = w - r.w - margin;
    r.y = h - r.h - margin;
  }
  return r;
}

std::optional<LogoRect> logo_rect(const Canvas& canvas) {
  const auto [w, h] = canvas.bounds();
  return _logo_rect_of(canvas, w, h);
}

std::optional<LogoRect> pm_logo_rect(const Pixelmap& pm) {
  return _logo_rect_of(pm, std::max<std::int64_t>(1, pm.width()), std::max<std::int64_t>(1, pm.height()));
}

namespace {

// The logo file decoded, resized to w x h and its alpha scaled by `op`, or null when it does not decode.
std::shared_ptr<const raster::Image> make_scaled_logo(const std::string& path, std::int64_t w, std::int64_t h,
                                                      double op) {
  auto logo = raster::load_upright_image(path);
  if (!logo || logo->empty()) return nullptr;
  if (logo->width != w || logo->height != h) {
    *logo = raster::resize_lanczos(*logo, static_cast<int>(w), static_cast<int>(h));
    if (logo->empty()) return nullptr;
  }
  if (op < 1.0)
    for (size_t i = 3; i < logo->rgba.size(); i += 4)
      logo->rgba[i] = static_cast<std::uint8_t>(std::trunc(logo->rgba[i] * op));
  return std::make_shared<const raster::Image>(std::move(*logo));
}

// The scaled logos last drawn, by file version, size and opacity: a pixelmap drawn again after any
// change of its own draws its logo without decoding and resizing the file anew. Each is made once: a
// render that asks while another thread makes it waits for that one. Large ones are not kept.
std::shared_ptr<const raster::Image> scaled_logo(const std::string& path, std::int64_t w, std::int64_t h,
                                                 double op) {
  constexpr std::int64_t kKeptPixels = std::int64_t{1} << 20;
  struct stat st {};
  if (w * h > kKeptPixels || ::stat(path.c_str(), &st) != 0) return make_scaled_logo(path, w, h, op);
  std::uint64_t op_bits = 0;
  std::memcpy(&op_bits, &op, sizeof op_bits);
  std::string key = path;
  for (const unsigned long long v :
       {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
        static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_mtim.tv_sec),
        static_cast<unsigned long long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(w),
        static_cast<unsigned long long>(h), static_cast<unsigned long long>(op_bits)})
    key += '\0' + std::to_string(v);
  using Made = std::shared_future<std::shared_ptr<const raster::Image>>;
  // Never destroyed: a worker making a logo ahead may still be at it when the program ends.
  static std::mutex& lock = *new std::mutex;
  static auto& kept = *new std::unordered_map<std::string, Made>;
  std::promise<std::shared_ptr<const raster::Image>> making;
  Made made;
  bool mine = false;
  {
    const std::lock_guard<std::mutex> hold(lock);
    if (const auto it = kept.find(key); it != kept.end()) {
      made = it->second;
    } else {
      if (kept.size() >= 32) kept.clear();  // a render waiting on one holds its own copy
      made = making.get_future().share();
      kept.emplace(key, made);
      mine = true;
    }
  }
  if (mine) {
    try {
      making.set_value(make_scaled_logo(path, w, h, op));
    } catch (...) {
      making.set_exception(std::current_exception());
      const std::lock_guard<std::mutex> hold(lock);
      kept.erase(key);
    }
  }
  return made.get();
}

}  // namespace

void make_logos(const std::vector<std::pair<LogoSettings, LogoRect>>& logos) {
  for (const auto& [obj, rect] : logos) {
    const auto path = resolve_logo_path(obj);
    if (!path || logo_file_problem(*path) || !image_size_ok(rect.w, rect.h) || std::isnan(obj.logo_opacity))
      continue;
    try {
      scaled_logo(*path, rect.w, rect.h, std::clamp(obj.logo_opacity, 0.0, 1.0));
    } catch (...) {
      // The render that draws it makes it again and meets the failure itself.
    }
  }
}

void _composite_logo(raster::Image& img, const LogoSettings& obj, const LogoRect& rect) {
  const auto path = resolve_logo_path(obj);
  if (!path || logo_file_problem(*path) || !image_size_ok(rect.w, rect.h)) return;
  if (std::isnan(obj.logo_opacity)) return;
  const auto logo = scaled_logo(*path, rect.w, rect.h, std::clamp(obj.logo_opacity, 0.0, 1.0));
  if (!logo) return;
  if (rect.x <= -rect.w || rect.y <= -rect.h || rect.x >= img.width || rect.y >= img.height) return;
  raster::alpha_composite(img, *logo, static_cast<int>(rect.x), static_cast<int>(rect.y));
}

}  // namespace qorpixelmap
