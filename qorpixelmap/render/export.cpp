#include "qorpixelmap/render/export.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/encoder_end.h"
#include "platform/encoder_list.h"
#include "platform/picture_limit.h"
#include "platform/files.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export_png.h"
#include "qorpixelmap/render/renderer.h"
#include "raster/draw.h"
#include "text/strings.h"
#include "text/utf8.h"

namespace qorpixelmap {

namespace fs = std::filesystem;

namespace {

int clamp_int(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, -(std::int64_t{1} << 30), std::int64_t{1} << 30));
}

}  // namespace

// ---- Render cache and canvas composite ----------------------------------------------------------

namespace {

std::uint64_t cache_clock = 0;

std::size_t image_bytes(const raster::Image& img) {
  return img.rgba.size();
}

std::size_t cached_bytes(std::string_view except_id) {
  std::size_t n = 0;
  for (const auto& [id, e] : _pm_render_cache)
    if (id != except_id) n += image_bytes(*e.image);
  return n;
}

}  // namespace

PmCacheKey _pm_cache_key(const Pixelmap& pm, bool draw_cabling) {
  Json record = pm.to_dict();
  record.erase("x");
  record.erase("y");
  // A plain (sorted) JSON object: the key does not depend on the record's member order.
  return {draw_cabling, nlohmann::json(record).dump()};
}

namespace {

// A render made ahead on the worker, in the order given.
struct PreparedRender {
  Pixelmap pm;
  bool begun = false;  // the worker has it: the caller waits for it rather than rendering it again
  PmCacheKey key;      // set by the worker before it renders
  std::promise<std::shared_ptr<const raster::Image>> made;
  std::shared_future<std::shared_ptr<const raster::Image>> result = made.get_future().share();
};

struct PreparedRenders {
  std::mutex lock;
  std::deque<std::shared_ptr<PreparedRender>> queue;                      // guarded by lock
  std::unordered_map<std::string, std::shared_ptr<PreparedRender>> by_id;  // guarded by lock
  std::thread worker;                                                      // the UI thread's
};

// Never destroyed: nothing of it may go while a worker could still be using it.
PreparedRenders& prepared_renders() {
  static auto* p = new PreparedRenders;
  return *p;
}

void run_prepared_renders(const std::function<void()>& first) {
  if (first) first();
  PreparedRenders& p = prepared_renders();
  for (;;) {
    std::shared_ptr<PreparedRender> job;
    {
      const std::lock_guard hold(p.lock);
      if (p.queue.empty()) return;
      job = std::move(p.queue.front());
      p.queue.pop_front();
      job->begun = true;
    }
    try {
      job->key = _pm_cache_key(job->pm, true);
      job->made.set_value(std::make_shared<const raster::Image>(render_pixelmap(job->pm, true)));
    } catch (...) {
      job->made.set_exception(std::current_exception());
    }
  }
}

// The worker's image of that pixelmap when it was made from the same record, else null.
std::shared_ptr<const raster::Image> take_prepared(const std::string& id, const PmCacheKey& key) {
  PreparedRenders& p = prepared_renders();
  std::shared_ptr<PreparedRender> job;
  {
    const std::lock_guard hold(p.lock);
    const auto it = p.by_id.find(id);
    if (it == p.by_id.end()) return nullptr;
    job = std::move(it->second);
    p.by_id.erase(it);
    if (!job->begun) {
      std::erase(p.queue, job);
      return nullptr;
    }
  }
  try {
    auto image = job->result.get();
    return job->key == key ? image : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void prepare_pixelmap_renders(std::vector<Pixelmap> pixelmaps, std::function<void()> first) {
  finish_prepared_renders();
  if (!IMAGING_AVAILABLE || (pixelmaps.empty() && !first)) return;
  PreparedRenders& p = prepared_renders();
  {
    const std::lock_guard hold(p.lock);
    for (Pixelmap& pm : pixelmaps) {
      auto job = std::make_shared<PreparedRender>();
      job->pm = std::move(pm);
      p.by_id.insert_or_assign(job->pm.id, job);
      p.queue.push_back(std::move(job));
    }
  }
  try {
    p.worker = std::thread(run_prepared_renders, std::move(first));
  } catch (const std::system_error&) {
    // No thread to be had: the view renders them (and what they need) itself.
    const std::lock_guard hold(p.lock);
    p.queue.clear();
    p.by_id.clear();
  }
}

void finish_prepared_renders() {
  PreparedRenders& p = prepared_renders();
  {
    const std::lock_guard hold(p.lock);
    p.queue.clear();
    p.by_id.clear();
  }
  if (p.worker.joinable()) p.worker.join();
}

namespace {

// The images given within the pass standing on this thread, by record and cabling.
using PassImages = std::map<std::pair<const Pixelmap*, bool>, std::shared_ptr<const raster::Image>>;
thread_local PassImages* pass_images = nullptr;

// The image from the cache, rendered anew when the record's key changed.
std::shared_ptr<const raster::Image> from_cache(const Pixelmap& pm, bool draw_cabling);

}  // namespace

PixelmapRenderPass::PixelmapRenderPass() : outer_(pass_images == nullptr) {
  if (outer_) pass_images = new PassImages;
}

PixelmapRenderPass::~PixelmapRenderPass() {
  if (!outer_) return;
  delete pass_images;
  pass_images = nullptr;
}

std::shared_ptr<const raster::Image> render_pixelmap_cached(const Pixelmap& pm, bool draw_cabling) {
  if (pass_images) {
    const auto given = pass_images->find({&pm, draw_cabling});
    if (given != pass_images->end()) return given->second;
  }
  std::shared_ptr<const raster::Image> image = from_cache(pm, draw_cabling);
  if (pass_images) pass_images->emplace(std::pair{&pm, draw_cabling}, image);
  return image;
}

namespace {

std::shared_ptr<const raster::Image> from_cache(const Pixelmap& pm, bool draw_cabling) {
  PmCacheKey key = _pm_cache_key(pm, draw_cabling);
  auto it = _pm_render_cache.find(pm.id);
  if (it != _pm_render_cache.end() && it->second.key == key) {
    it->second.last_use = ++cache_clock;
    return it->second.image;
  }
  const std::int64_t w = std::max<std::int64_t>(1, pm.width()), h = std::max<std::int64_t>(1, pm.height());
  const std::size_t need = image_size_ok(w, h) ? static_cast<std::size_t>(w * h * 4) : 0;
  std::size_t others = cached_bytes(pm.id);
  // Keeping this pixelmap's older image through the render would pass the budget: it goes first.
  if (it != _pm_render_cache.end() &&
      others + image_bytes(*it->second.image) + need > RENDER_CACHE_BUDGET_BYTES)
    _pm_render_cache.erase(it);
  while (others + need > RENDER_CACHE_BUDGET_BYTES) {
    auto oldest = _pm_render_cache.end();
    for (auto e = _pm_render_cache.begin(); e != _pm_render_cache.end(); ++e)
      if (e->first != pm.id &&
          (oldest == _pm_render_cache.end() || e->second.last_use < oldest->second.last_use))
        oldest = e;
    if (oldest == _pm_render_cache.end()) break;
    others -= image_bytes(*oldest->second.image);
    _pm_render_cache.erase(oldest);
  }
  std::shared_ptr<const raster::Image> image = draw_cabling ? take_prepared(pm.id, key) : nullptr;
  if (!image) image = std::make_shared<const raster::Image>(render_pixelmap(pm, draw_cabling));
  _pm_render_cache.insert_or_assign(pm.id, RenderCacheEntry{std::move(key), image, ++cache_clock});
  return image;
}

}  // namespace

void discard_pixelmap_cache(const std::string& pixelmap_id) {
  _pm_render_cache.erase(pixelmap_id);
}

void prune_pixelmap_cache(const Project& project) {
  const auto ids = project_ids(project);
  std::erase_if(_pm_render_cache, [&](const auto& e) { return !ids.count(e.first); });
}

namespace {

void check_canvas_size(const Canvas& c, std::int64_t w, std::int64_t h) {
  if (!IMAGING_AVAILABLE)
    throw RenderError(
        "The image library is not installed. The pixel-map tool needs it to draw patterns; install the "
        "raster libraries (Cairo, FreeType, libpng) and start the tool again.");
  if (!image_size_ok(w, h))
    throw RenderError("The canvas \"" + c.name + "\" is too large to draw: " + std::to_string(w) + " x " +
                      std::to_string(h) + " px.");
}

bool border_shown(const Canvas& c) {
  return c.show_bg_border && c.bg_border_px > 0;
}

}  // namespace

raster::Image render_canvas(const Canvas& canvas, bool draw_cabling) {
  const auto [w, h] = canvas.bounds();
  check_canvas_size(canvas, w, h);
  const Rgba bg = _hex_to_rgb(canvas.bg_color);
  raster::Image img(static_cast<int>(w), static_cast<int>(h), bg.r, bg.g, bg.b, 255);
  if (border_shown(canvas)) {
    raster::Draw d(img);
    const Rgba bc = _hex_to_rgb(canvas.bg_border_color);
    d.rectangle(0, 0, static_cast<double>(w - 1), static_cast<double>(h - 1), std::nullopt, bc,
                static_cast<int>(std::min<std::int64_t>(canvas.bg_border_px, 1 << 20)));
  }
  for (const Pixelmap& pm : canvas.pixelmaps) {
    if (pm.x >= w || pm.y >= h || pm.x + std::max<std::int64_t>(1, pm.width()) <= 0 ||
        pm.y + std::max<std::int64_t>(1, pm.height()) <= 0) {
      // Off the canvas: nothing of it shows, but it is still rendered (and its errors still count).
      render_pixelmap_cached(pm, draw_cabling);
      continue;
    }
    const auto pm_img = render_pixelmap_cached(pm, draw_cabling);
    raster::alpha_composite(img, *pm_img, clamp_int(pm.x), clamp_int(pm.y));
  }
  if (const auto r = logo_rect(canvas)) _composite_logo(img, canvas, *r);
  return img;
}

raster::Image render_canvas_scaled(const Canvas& canvas, double scale, bool draw_cabling) {
  const auto [w, h] = canvas.bounds();
  check_canvas_size(canvas, w, h);
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  const int W = std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * scale)));
  const int H = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * scale)));
  if (!image_size_ok(W, H)) throw RenderError("The preview of \"" + canvas.name + "\" is too large to show.");
  // The canvas pixel each screen pixel shows.
  std::vector<std::int64_t> sx(static_cast<size_t>(W)), sy(static_cast<size_t>(H));
  for (int X = 0; X < W; ++X)
    sx[X] = std::min<std::int64_t>(w - 1, static_cast<std::int64_t>(X / scale));
  for (int Y = 0; Y < H; ++Y)
    sy[Y] = std::min<std::int64_t>(h - 1, static_cast<std::int64_t>(Y / scale));
  const Rgba bg = _hex_to_rgb(canvas.bg_color);
  raster::Image out(W, H, bg.r, bg.g, bg.b, 255);
  if (border_shown(canvas)) {
    const Rgba bc = _hex_to_rgb(canvas.bg_border_color);
    const std::int64_t bp = canvas.bg_border_px;
    for (int Y = 0; Y < H; ++Y) {
      const bool row_in = sy[Y] < bp || sy[Y] >= h - bp;
      for (int X = 0; X < W; ++X)
        if (row_in || sx[X] < bp || sx[X] >= w - bp) std::copy_n(&bc.r, 4, out.pixel(X, Y));
    }
  }
  raster::Image row(W, 1);
  for (const Pixelmap& pm : canvas.pixelmaps) {
    const auto pm_img = render_pixelmap_cached(pm, draw_cabling);
    const std::int64_t pw = pm_img->width, ph = pm_img->height;
    const auto x_lo = std::lower_bound(sx.begin(), sx.end(), pm.x) - sx.begin();
    const auto x_hi = std::lower_bound(sx.begin(), sx.end(), pm.x + pw) - sx.begin();
    if (x_hi <= x_lo) continue;
    for (int Y = 0; Y < H; ++Y) {
      const std::int64_t py = sy[Y] - pm.y;
      if (py < 0 || py >= ph) continue;
      for (auto X = x_lo; X < x_hi; ++X)
        std::copy_n(pm_img->pixel(static_cast<int>(sx[X] - pm.x), static_cast<int>(py)), 4,
                    row.pixel(static_cast<int>(X), 0));
      raster::alpha_composite(
          out, row, raster::PixelBox{static_cast<int>(x_lo), 0, static_cast<int>(x_hi - 1), 0}, 0, Y);
    }
  }
  if (const auto r = logo_rect(canvas)) {
    const LogoRect s{static_cast<std::int64_t>(std::floor(static_cast<double>(r->x) * scale)),
                     static_cast<std::int64_t>(std::floor(static_cast<double>(r->y) * scale)),
                     std::max<std::int64_t>(1, std::llround(static_cast<double>(r->w) * scale)),
                     std::max<std::int64_t>(1, std::llround(static_cast<double>(r->h) * scale))};
    _composite_logo(out, canvas, s);
  }
  return out;
}

// ---- Export naming -------------------------------------------------------------------------------

namespace {

// The longest file name the file systems here take, in bytes.
constexpr std::size_t kNameMax = 255;

// Shortens UTF-8 text to at most `room` bytes without splitting a character.
void cut_at_character(std::string& s, std::size_t room) {
  if (s.size() <= room) return;
  while (room > 0 && (static_cast<unsigned char>(s[room]) & 0xC0) == 0x80)
    --room;
  s.resize(room);
}

bool unsafe_char(char32_t c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
    case '"':
      return true;
    default:
      // Control characters would cut the name short (NUL) or make names no one can type.
      return c < 0x20 || c == 0x7f || text::is_space(c);
  }
}

}  // namespace

std::string safe_stem(const std::optional<std::string>& name) {
  const std::string_view trimmed = text::strip(name ? std::string_view(*name) : std::string_view());
  std::string out;
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const std::size_t at = pos;
    const char32_t c = text::next_code_point(trimmed, pos);
    if (pos == at) ++pos;
    if (unsafe_char(c)) {
      if (out.empty() || out.back() != '_') out += '_';
    } else if (c == '_') {
      if (out.empty() || out.back() != '_') out += '_';
    } else {
      out.append(trimmed.substr(at, pos - at));
    }
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "Untitled";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  return out;
}

std::string build_filename(std::int64_t width, std::int64_t height, const std::optional<std::string>& name,
                           const std::string& ext) {
  const std::string dot_ext = (!ext.empty() && ext[0] == '.') ? ext : "." + ext;
  const std::string prefix = std::to_string(width) + "x" + std::to_string(height) + "_";
  std::string stem = safe_stem(name);
  // A name beyond the file system's limit would fail every write: cut the stem at a character start.
  if (prefix.size() + stem.size() + dot_ext.size() > kNameMax) {
    cut_at_character(
        stem, kNameMax > prefix.size() + dot_ext.size() ? kNameMax - prefix.size() - dot_ext.size() : 1);
    while (!stem.empty() && stem.back() == '_')
      stem.pop_back();
    if (stem.empty()) stem = "Untitled";
  }
  return prefix + stem + dot_ext;
}

// ---- Writers -------------------------------------------------------------------------------------

ExportFileError::ExportFileError(std::string message, const fs::path& path, std::error_code code)
    : fs::filesystem_error(message, path, code), message_(std::move(message)) {}

namespace {

std::error_code errno_code(int err) {
  return std::error_code(err ? err : EIO, std::generic_category());
}

// "Could not write <name>:\n<reason>", the reason as the file layer gives it.
[[noreturn]] void cannot_write(const fs::path& dst, const std::string& reason, int err) {
  throw ExportFileError("Could not write " + dst.filename().string() + ":\n" + reason, dst, errno_code(err));
}

std::string reason(const std::string& what, const fs::path& path, int err) {
  return what + " '" + path.string() + "': " + std::strerror(err ? err : EIO);
}

void make_parent(const fs::path& dst) {
  if (!dst.has_parent_path()) return;
  std::error_code ec;
  fs::create_directories(dst.parent_path(), ec);
  if (ec)
    throw ExportFileError("Could not create the folder " + dst.parent_path().string() + ":\n" + ec.message(),
                          dst.parent_path(), ec);
}

// The last `n` characters of a text read as UTF-8, bytes that are not UTF-8 shown as U+FFFD.
std::string last_chars(const std::string& s, std::size_t n) {
  std::u32string cps;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    char32_t c = text::next_code_point(s, pos);
    // A byte that is not UTF-8 decodes to its escape code point, which would encode back to the raw
    // byte: the message must be valid text.
    if (pos == at) ++pos, c = 0xFFFD;
    if (c >= 0xDC80 && c <= 0xDCFF) c = 0xFFFD;
    cps.push_back(c);
  }
  if (cps.size() > n) cps.erase(0, cps.size() - n);
  return text::to_utf8(cps);
}

// `text` with every mention of the temporary `tmp` (its path, then its bare name) made one of
// `target`, the file the user asked for: the temporary is ours, and its name means nothing to them.
std::string naming_target(std::string text, const fs::path& tmp, const fs::path& target) {
  const auto swap_all = [&text](const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
  };
  swap_all(tmp.string(), target.string());
  swap_all(tmp.filename().string(), target.filename().string());
  return text;
}

// Removes the temporaries (`mark`, then the extension) that killed exports of any name left beside
// `dst`, beside `real` (what a link at `dst` leads to) and beside what the links of `dst`'s folder
// named like it lead to, where an export through such a link writes its temporary: opening a
// temporary sweeps only those of its own target, and a name never written again (or a link never
// exported again) would keep its leftover for good.
void sweep_beside(const fs::path& dst, const fs::path& real, const std::string& mark) {
  std::set<std::pair<fs::path, std::string>> swept;
  const auto sweep = [&](const fs::path& folder, const fs::path& ext) {
    if (!folder.empty() && swept.emplace(folder, ext.string()).second)
      platform::sweep_dead_temporaries(folder, mark + ext.string());
  };
  const fs::path here = dst.parent_path();
  sweep(here, dst.extension());
  if (!real.empty()) sweep(real.parent_path(), real.extension());
  std::error_code ec;
  for (fs::directory_iterator it(here, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    if (it->path().extension() != dst.extension() || !it->is_symlink(link_ec)) continue;
    const fs::path to = fs::canonical(it->path(), link_ec);
    if (!link_ec) sweep(to.parent_path(), to.extension());
  }
}

// ---- Working folders of video exports ----

constexpr std::string_view kWorkPrefix = "qorpixelmap_";

fs::path work_base() {
  const char* tmp_env = std::getenv("TMPDIR");
  return (tmp_env && *tmp_env) ? fs::path(tmp_env) : fs::path("/tmp");
}

// The process id in a working folder's name "qorpixelmap_<pid>.XXXXXX"; 0 for any other name.
long work_folder_pid(const std::string& name) {
  if (name.compare(0, kWorkPrefix.size(), kWorkPrefix) != 0) return 0;
  const std::string rest = name.substr(kWorkPrefix.size());
  const auto dot = rest.find('.');
  if (dot == 0 || dot == std::string::npos || dot > 10 || rest.size() != dot + 7) return 0;
  if (rest.find_first_not_of("0123456789") != dot) return 0;
  for (char c : rest.substr(dot + 1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return 0;
  const long pid = std::strtol(rest.c_str(), nullptr, 10);
  return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid : 0;
}

// Whether the export that made the working folder `dir` (open as `fd`, last changed as `st` says) has
// gone: its process is no more, or is dead and waits to be reaped, or the id now belongs to a process
// started after the folder was last changed while nobody holds the folder's lock (a live export holds
// it from just after the folder is made until the folder goes).
bool work_writer_gone(long pid, int fd, const struct stat& st) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  char state = 0;
  const std::optional<double> start = platform::process_start_time(pid, &state);
  if (!start) return false;
  if (state == 'Z' || state == 'X') return true;
  if (*start <= static_cast<double>(st.st_mtim.tv_sec) + 2.0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  ::flock(fd, LOCK_UN);
  return true;
}

// Whether the folder holds nothing but a "frame.png" that is a file.
bool holds_only_frame(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (it->path().filename() != "frame.png" || !it->is_regular_file(ec) || it->is_symlink(ec)) return false;
  }
  return !ec;
}

// Removes the working folders that video exports of processes that have gone left in `base`: only
// folders of this user named as an export names them and holding nothing but its frame.
void sweep_work_folders(const fs::path& base) {
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const long pid = work_folder_pid(name);
    if (pid == 0 || pid == ::getpid()) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        work_writer_gone(pid, fd, st) && holds_only_frame(it->path())) {
      (void)::unlinkat(fd, "frame.png", 0);
      (void)::rmdir(it->path().c_str());
    }
    ::close(fd);
  }
}

}  // namespace

// The output's temporary and the working folder of one encode, with the lock that tells later exports
// its writer lives. The destructor removes what is left.
struct VideoFiles {
  platform::StagedFile output;
  fs::path dir, frame;
  int dir_fd = -1;

  void release_work() {
    if (!dir.empty()) {
      std::error_code ec;
      fs::remove(frame, ec);
      fs::remove(dir, ec);
      dir.clear();
    }
    if (dir_fd >= 0) ::close(dir_fd);
    dir_fd = -1;
  }
  ~VideoFiles() { release_work(); }
};

fs::path export_png(const raster::Image& image, const fs::path& path) {
  make_parent(path);
  // ".<stem>.<pid>.<n>.partial.png" beside the file (or beside what its link leads to), put in place
  // as every file that matters is: a read-only file is refused, a link, the mode and the owner stay.
  platform::StagedFile staged;
  std::string error;
  errno = 0;
  if (!staged.open(path, platform::TempNaming{".partial", true, true}, &error))
    cannot_write(path, naming_target(error, staged.temporary(), path), errno);
  sweep_beside(path, staged.destination(), ".partial");
  staged.close_descriptor();
  const fs::path tmp = staged.temporary();
  errno = 0;
  if (!save_export_png(tmp, image)) {
    const int err = errno;
    cannot_write(path, reason("cannot write", path, err), err);
  }
  errno = 0;
  if (!staged.commit(&error)) cannot_write(path, naming_target(error, tmp, path), errno);
  return path;
}

std::optional<std::string> video_codec_refusal(const ExportHost* host, const std::string& codec) {
  if (codec == "png" || !host || !host->build_cmd || !host->ffmpeg_path) return std::nullopt;
  const std::string ffmpeg = host->ffmpeg_path();
  if (ffmpeg.empty()) return std::nullopt;
  // The encoder the host's own command names for the codec ("hap" for both HAP kinds).
  const auto ext = CODEC_EXT().find(codec);
  const std::vector<std::string> argv =
      host->build_cmd("frame.png", "out" + (ext == CODEC_EXT().end() ? std::string(".mov") : ext->second), codec,
                      false, {{"scale_mode", "original"}, {"audio", "strip"}});
  const auto c = std::find(argv.begin(), argv.end(), "-c:v");
  if (c == argv.end() || c + 1 == argv.end()) return std::nullopt;
  if (platform::ffmpeg_has_video_encoder(ffmpeg, *(c + 1)).value_or(true)) return std::nullopt;
  const ExportCodec* row = export_codec(codec);
  return (row ? std::string(row->name) : codec) + " cannot be exported with this ffmpeg: it has no '" + *(c + 1) +
         "' encoder \u2014 choose another format.";
}

namespace {

// Why the encode of a format cannot take a w x h picture, once the host's command has rounded its
// sides up to the format's block: the largest side of the encoder or its file, or ffmpeg's own picture
// limit. Nothing for a format that ffmpeg does not make.
std::optional<std::string> encode_size_problem(const ExportCodec& c, std::int64_t w, std::int64_t h) {
  if (!c.through_ffmpeg) return std::nullopt;
  const auto up = [&c](std::int64_t v) { return (v + c.block - 1) / c.block * c.block; };
  if (c.max_side > 0 && (up(w) > c.max_side || up(h) > c.max_side))
    return std::string(c.name) + " takes at most " + std::to_string(c.max_side) + " px on a side";
  if (platform::ffmpeg_holds_picture(up(w), up(h))) return std::nullopt;
  const std::int64_t tallest = platform::ffmpeg_tallest_picture(up(w)) / c.block * c.block;
  return "that is more than ffmpeg can hold in one picture (" +
         (tallest > 0 ? "at " + std::to_string(w) + " px wide, at most " + std::to_string(tallest) + " px tall"
                      : "no picture " + std::to_string(w) + " px wide fits") +
         ")";
}

}  // namespace

std::optional<std::string> video_size_refusal(const ExportHost* host, const std::string& codec, std::int64_t w,
                                              std::int64_t h) {
  const ExportCodec* c = export_codec(codec);
  if (!c) return std::nullopt;
  const std::optional<std::string> problem = encode_size_problem(*c, w, h);
  if (!problem) return std::nullopt;
  std::vector<std::string> others;
  for (const ExportCodec& o : CODEC_CHOICES)
    if (&o != c && !encode_size_problem(o, w, h) && !video_codec_refusal(host, o.key)) others.emplace_back(o.name);
  return std::string(c->name) + " cannot be exported at " + std::to_string(w) + " x " + std::to_string(h) +
         " px: " + *problem + " \u2014 " +
         (others.empty() ? "make it smaller." : "choose " + text::or_list(others) + " instead.");
}

VideoJob prepare_video(const ExportHost* host, const raster::Image& image, const fs::path& dst,
                       const std::string& codec) {
  if (!host || !host->build_cmd || !host->ffmpeg_path || host->ffmpeg_path().empty())
    throw ExportError(VIDEO_HOST_MESSAGE);
  if (const std::optional<std::string> refused = video_codec_refusal(host, codec)) throw ExportError(*refused);
  if (const std::optional<std::string> refused = video_size_refusal(host, codec, image.width, image.height))
    throw ExportError(*refused);
  VideoJob job;
  job.destination = fs::absolute(dst);
  make_parent(job.destination);
  const fs::path base = work_base();
  sweep_work_folders(base);
  auto files = std::make_shared<VideoFiles>();
  // The encoder writes ".<stem>.<pid>.<n>.qorpart<ext>" (the extension last, so it picks the format
  // by it), put in place as every file that matters is: a file the user may not write is refused
  // before anything is encoded, a link stays a link, the mode and the owner stay. Opening it removes
  // what killed exports of the same destination left, and the sweep what those of other names left.
  std::string error;
  errno = 0;
  if (!files->output.open(job.destination, platform::TempNaming{".qorpart", true, true}, &error))
    cannot_write(job.destination, naming_target(error, files->output.temporary(), job.destination), errno);
  sweep_beside(job.destination, files->output.destination(), ".qorpart");
  files->output.close_descriptor();
  job.partial = files->output.temporary();
  // The process id in the name and a lock on the folder tell a later export whether this one lives.
  std::string templ = (base / (std::string(kWorkPrefix) + std::to_string(::getpid()) + ".XXXXXX")).string();
  if (!::mkdtemp(templ.data())) {
    const int err = errno;
    throw ExportFileError(
        "Could not make the working folder of the encode:\n" + reason("cannot create", templ, err), base,
        errno_code(err));
  }
  files->dir = job.tmp_dir = templ;
  files->frame = job.frame = job.tmp_dir / "frame.png";
  files->dir_fd = ::open(job.tmp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (files->dir_fd >= 0) (void)::flock(files->dir_fd, LOCK_EX | LOCK_NB);
  // A three-channel picture: the alpha channel is dropped without blending, every pixel keeps its
  // stored colour, and no encoder is handed an alpha plane to keep.
  errno = 0;
  if (!save_rgb_png(job.frame, image)) {
    const int err = errno;
    throw ExportFileError("Could not write the frame of the encode:\n" + reason("cannot write", job.frame, err),
                          job.frame, errno_code(err));
  }
  job.argv = host->build_cmd(job.frame, job.partial, codec, false,
                             {{"scale_mode", "original"}, {"audio", "strip"}});
  // Progress on standard output, as the converter's own runner asks ffmpeg for it (global options:
  // nothing encoded changes).
  if (!job.argv.empty() && fs::path(job.argv[0]).filename().string().find("ffmpeg") != std::string::npos &&
      std::find(job.argv.begin(), job.argv.end(), "-progress") == job.argv.end())
    job.argv.insert(job.argv.begin() + 1, {"-nostdin", "-progress", "pipe:1", "-nostats"});
  job.files = std::move(files);
  return job;
}

platform::ProcessResult run_encoder(const VideoJob& job, std::function<void(double)> on_progress,
                                    const platform::CancelToken* cancel) {
  platform::ProcessSpec spec;
  spec.argv = job.argv;
  spec.timeout = VIDEO_EXPORT_TIMEOUT;
  spec.capture_stdout = false;
  spec.stderr_tail_bytes = 8000;  // at least 1500 characters of any UTF-8
  spec.universal_newlines = true;
  spec.cancel = cancel;
  // "-progress" lines: the time written so far of the one-second clip.
  spec.on_stdout_line = [on_progress](std::string_view line) {
    if (!on_progress) return;
    if (line == "progress=end") {
      on_progress(1.0);
    } else if (line.rfind("out_time_us=", 0) == 0 || line.rfind("out_time_ms=", 0) == 0) {
      const std::string v(line.substr(12));
      char* end = nullptr;
      const double us = std::strtod(v.c_str(), &end);
      if (end != v.c_str() && std::isfinite(us)) on_progress(std::clamp(us / 1e6, 0.0, 1.0));
    }
  };
  return platform::run_process(spec);
}

fs::path finish_video(const VideoJob& job, const platform::ProcessResult& result) {
  if (!job.files) throw std::logic_error("finish_video: the job holds no files");
  VideoFiles& files = *job.files;
  // The working folder goes last, however this ends: once it has gone, nothing of the encode is left.
  struct ReleaseWork {
    VideoFiles& files;
    ~ReleaseWork() { files.release_work(); }
  } release{files};
  auto drop_partial = [&] { files.output.discard(); };
  if (!result.started) {
    drop_partial();
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), result.error);
  }
  if (result.cancelled && !result.timed_out) {
    drop_partial();
    throw ExportError("The export was cancelled.");
  }
  // The encoder writes under the temporary's name; what it says names the file the user chose.
  const std::string err_text = naming_target(result.err_tail, job.partial, job.destination);
  // ffmpeg 5.1 exits 0 after a write that failed at the end (a full disk): its own lines, or a file
  // that does not read back whole, say so. Such a run wrote no video, whatever its exit code.
  const platform::EncoderEnd end = platform::read_encoder_end(result.exit_code, err_text, job.partial);
  using Cause = platform::EncoderEnd::Cause;
  // A write that failed (its own line, or a bad exit on a full disk) is the file's failure; any
  // other bad exit is the encoder's.
  const bool write_failed = end.cause == Cause::write_error || end.disk_full;
  // The temporary is made empty before the encoder starts: one that is still empty got no video.
  struct stat st {};
  const bool written = ::lstat(job.partial.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (!write_failed && (end.cause == Cause::exit_code || !written)) {
    drop_partial();
    std::string tail = last_chars(err_text, 1500);
    if (result.timed_out)
      tail = "(stopped after " + std::to_string(VIDEO_EXPORT_TIMEOUT.count() / 1000) +
             " s without finishing)\n" + tail;
    throw ExportError("FFmpeg failed:\n" + tail);
  }
  if (!end.ok) {
    drop_partial();
    // A write error names its cause, a run that stopped at a full disk the kernel's words for it.
    throw ExportFileError("Could not write " + job.destination.filename().string() + ":\n" + end.reason,
                          job.destination, errno_code(end.disk_full ? ENOSPC : EIO));
  }
  std::string error;
  errno = 0;
  if (!files.output.commit(&error, platform::RetryPolicy{}))
    cannot_write(job.destination, naming_target(error, job.partial, job.destination), errno);
  return job.destination;
}

fs::path export_video(const ExportHost* host, const raster::Image& image, const fs::path& dst_path,
                      const std::string& codec) {
  const VideoJob job = prepare_video(host, image, dst_path, codec);
  return finish_video(job, run_encoder(job));
}

// ---- Single exports ------------------------------------------------------------------------------

namespace {

const std::string& item_name(const ExportItem& item) {
  return std::visit([](const auto* p) -> const std::string& { return p->name; }, item);
}

fs::path write_item(const ExportHost* host, const raster::Image& img, const fs::path& dest,
                    const std::string& codec) {
  return codec == "png" ? export_png(img, dest) : export_video(host, img, dest, codec);
}

}  // namespace

raster::Image _render_for_export(const ExportItem& item) {
  if (const auto* pm = std::get_if<const Pixelmap*>(&item)) return render_pixelmap(**pm);
  return render_canvas(*std::get<const Canvas*>(item));
}

fs::path _default_export_path(const ExportItem& item, const fs::path& out_dir, const std::string& codec,
                              const raster::Image& img) {
  return out_dir / build_filename(img.width, img.height, item_name(item), CODEC_EXT().at(codec));
}

fs::path export_canvas(const ExportHost* host, const Canvas& canvas, const fs::path& out_dir,
                       const std::string& codec, std::optional<fs::path> path, const raster::Image* img) {
  std::optional<raster::Image> own;
  if (!img) img = &own.emplace(render_canvas(canvas));
  const fs::path dest = path ? *path : _default_export_path(&canvas, out_dir, codec, *img);
  return write_item(host, *img, dest, codec);
}

fs::path export_pixelmap(const ExportHost* host, const Pixelmap& pm, const fs::path& out_dir,
                         const std::string& codec, std::optional<fs::path> path, const raster::Image* img) {
  std::optional<raster::Image> own;
  if (!img) img = &own.emplace(render_pixelmap(pm));
  const fs::path dest = path ? *path : _default_export_path(&pm, out_dir, codec, *img);
  return write_item(host, *img, dest, codec);
}

// ---- Batches -------------------------------------------------------------------------------------

namespace {

// `dest` with "_2", "_3"... before its extension: the first of those not in `taken`.
fs::path numbered(const fs::path& dest, const std::set<fs::path>& taken) {
  for (int n = 2;; ++n) {
    fs::path p =
        dest.parent_path() / (dest.stem().string() + "_" + std::to_string(n) + dest.extension().string());
    if (!taken.count(p)) return p;
  }
}

}  // namespace

std::optional<fs::path> batch_destination(const ExportItem& item, const raster::Image& img,
                                          const fs::path& out_dir, const std::string& codec,
                                          const ResolveConflict& resolve_conflict,
                                          const std::set<fs::path>& written_here) {
  fs::path dest = _default_export_path(item, out_dir, codec, img);
  if (resolve_conflict) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dest, ec)) || fs::exists(dest, ec)) {
      const auto answer = resolve_conflict(dest.string());
      if (!answer) return std::nullopt;
      dest = *answer;
    }
  } else if (written_here.count(dest)) {
    dest = numbered(dest, written_here);
  }
  return dest;
}

ExportBatchResult _export_batch(const ExportHost* host, const std::vector<ExportItem>& items,
                                const fs::path& out_dir, const std::string& codec,
                                const ResolveConflict& resolve_conflict) {
  ExportBatchResult result;
  std::set<fs::path> written_here;
  for (const ExportItem& item : items) {
    const raster::Image img = _render_for_export(item);
    const auto dest = batch_destination(item, img, out_dir, codec, resolve_conflict, written_here);
    if (!dest) {
      ++result.skipped_conflict;
      continue;
    }
    const fs::path done =
        std::holds_alternative<const Pixelmap*>(item)
            ? export_pixelmap(host, *std::get<const Pixelmap*>(item), out_dir, codec, *dest, &img)
            : export_canvas(host, *std::get<const Canvas*>(item), out_dir, codec, *dest, &img);
    written_here.insert(done);
    result.written.push_back(done.string());
  }
  return result;
}

fs::path auto_export_folder(const ExportHost* host) {
  if (!host || !host->source_text)
    throw ExportError(
        "Auto-Export needs QOR Pixelmap to be opened from inside QOR Convert, with an active source folder.");
  std::string src;
  try {
    src = std::string(text::strip(host->source_text()));
  } catch (...) {
    src.clear();
  }
  if (src.empty())
    throw ExportError(
        "QOR Convert has no active source folder yet \u2014 set SOURCE first, then try Auto-Export again.");
  std::error_code ec;
  const fs::path p(src);
  const fs::path root = fs::is_directory(p, ec) ? p : p.parent_path();
  if (root.empty() || !fs::exists(root, ec))
    throw ExportError("Source folder does not exist:\n" + root.string());
  const fs::path out = root / "QOR PIXELMAPS";
  make_parent(out / "x");
  return out;
}

std::vector<ExportItem> all_export_items(const Project& project, const std::string& level) {
  std::vector<ExportItem> items;
  for (const Canvas& c : project.canvases) {
    if (level == "canvas") {
      items.emplace_back(&c);
      continue;
    }
    for (const Pixelmap& pm : c.pixelmaps)
      items.emplace_back(&pm);
  }
  return items;
}

ExportBatchResult auto_export(const ExportHost* host, const Project& project, const std::string& level,
                              const std::string& codec, const std::optional<std::vector<ExportItem>>& items) {
  const fs::path out = auto_export_folder(host);
  return _export_batch(host, items ? *items : all_export_items(project, level), out, codec);
}

}  // namespace qorpixelmap
