// The render cache by pixelmap id with the canvas composite (logos from logos.h), the export file
// names, the PNG and video writers and the export batches.
//
// Threads: everything here runs on the tool window's UI thread (the render cache is unlocked), except
// `run_encoder`, which blocks the thread that calls it and may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/process.h"
#include "qorpixelmap/model/model.h"
#include "qorpixelmap/render/export_host.h"
#include "qorpixelmap/render/logos.h"
#include "raster/image.h"

namespace qorpixelmap {

// ---- Render cache and canvas composite ----------------------------------------------------------

// The cache key: the draw_cabling flag and the pixelmap's record without its position, keys sorted.
struct PmCacheKey {
  bool draw_cabling = true;
  std::string record;
  friend bool operator==(const PmCacheKey&, const PmCacheKey&) = default;
};
PmCacheKey _pm_cache_key(const Pixelmap& pm, bool draw_cabling);

// The rendered images kept by pixelmap id. Besides the key rule, the cache holds at most
// RENDER_CACHE_BUDGET_BYTES of images, the image last asked for always kept: before a render that
// would pass the budget the least recently used entries go, and a pixelmap's own older entry goes
// first when keeping it through the render would pass the budget. Images are shared, so one handed
// out stays valid after its entry has gone.
struct RenderCacheEntry {
  PmCacheKey key;
  std::shared_ptr<const raster::Image> image;
  std::uint64_t last_use = 0;
};
inline constexpr std::size_t RENDER_CACHE_BUDGET_BYTES = std::size_t{512} << 20;
inline std::unordered_map<std::string, RenderCacheEntry> _pm_render_cache;

// The pixelmap's image from the cache, rendered anew when its key changed. Throws what the render
// throws; then an older entry stays unless the budget made it go before the render.
std::shared_ptr<const raster::Image> render_pixelmap_cached(const Pixelmap& pm, bool draw_cabling = true);
// While one stands on the thread, a pixelmap asked for again through the same record (the same
// object, unchanged in between) is given the image it was given the first time, without its cache key
// being made again from the whole record: a picture drawn in bands asks for each of its pixelmaps once
// a band. Nothing may change a record while one stands; a second one inside the first adds nothing.
class PixelmapRenderPass {
 public:
  PixelmapRenderPass();
  ~PixelmapRenderPass();
  PixelmapRenderPass(const PixelmapRenderPass&) = delete;
  PixelmapRenderPass& operator=(const PixelmapRenderPass&) = delete;

 private:
  bool outer_;
};
// Renders `pixelmaps` (with their cabling) on a worker thread, after `first` (work of the same kind
// the renders use, such as their logos), ahead of the view that will first show them:
// render_pixelmap_cached takes each image when first asked for that pixelmap as it was given here,
// and renders anew when it has changed since (a render the worker has not begun is left to the
// caller). A render that fails on the worker is made again by the caller, who meets the error.
// A second call finishes the first one's worker first.
void prepare_pixelmap_renders(std::vector<Pixelmap> pixelmaps, std::function<void()> first = {});
// Drops the renders the worker has not begun and waits for the one it is making.
void finish_prepared_renders();
// Forgets the cached render of that pixelmap id, if there is one.
void discard_pixelmap_cache(const std::string& pixelmap_id);
// Drops the entries of pixelmaps that are not in `project` (when a project replaces another).
void prune_pixelmap_cache(const Project& project);

// The canvas image: opaque bg_color fill, the inward border, each pixelmap (cached) composited at its
// place in list order, the canvas logo on top. Throws RenderError when the size is beyond the image
// limits.
raster::Image render_canvas(const Canvas& canvas, bool draw_cabling = true);
// The same composite seen at `scale` (nearest neighbour, as on the screen), made without the full-size
// canvas image: max(1, round(w x scale)) x max(1, round(h x scale)) pixels. The canvas logo is resized
// to its scaled rectangle. Throws RenderError when a pixelmap cannot be drawn.
raster::Image render_canvas_scaled(const Canvas& canvas, double scale, bool draw_cabling = true);

// ---- Export naming and writers -------------------------------------------------------------------

// The file-safe stem: trimmed; each of <>:/\|?*" , every Unicode white space and every control
// character becomes "_"; runs of "_" become one; "_" at the ends go; "Untitled" when nothing is left.
// A stem longer than the file system's name limit allows is cut at a character boundary.
std::string safe_stem(const std::optional<std::string>& name);
// "{w}x{h}_{stem}{ext}", ext given with or without its dot.
std::string build_filename(std::int64_t width, std::int64_t height, const std::optional<std::string>& name,
                           const std::string& ext);

// How long one video encode may take before it is killed and the export fails.
inline std::chrono::milliseconds VIDEO_EXPORT_TIMEOUT{std::chrono::minutes(10)};

// A file or folder an export could not write, said for the user: what failed on the first line, then
// the system's reason ("Could not write 64x32_Wall.png:\ncannot replace '/out/64x32_Wall.png': the file
// is read-only"). It stays a std::filesystem error with the system's code for callers that ask.
class ExportFileError : public std::filesystem::filesystem_error {
 public:
  ExportFileError(std::string message, const std::filesystem::path& path, std::error_code code);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Writes `image` as PNG to `path` through a temporary beside it that is renamed into place, so a failed
// write (a full disk) leaves an existing file as it was; the temporaries that killed exports of any name
// left beside it, beside what a link there leads to and beside what the links in its folder lead to,
// go. Creates missing folders. Throws
// ExportFileError, whose message names `path`, never the temporary.
std::filesystem::path export_png(const raster::Image& image, const std::filesystem::path& path);

// What one video encode holds while it runs: the output's temporary and the locked working folder.
struct VideoFiles;

// One prepared video encode: the working folder "qorpixelmap_<pid>.XXXXXX" (made with mkdtemp under
// the system's temporary folder) holding "frame.png", the encoder command writing to the output's
// temporary ".<stem>.<pid>.<n>.qorpart<ext>" beside the destination (or beside what a link there
// leads to), and the destination. Copies share the files; they go when the last copy does, unless
// `finish_video` put the video in place. Preparing an export removes what killed exports left: the
// working folders of processes that have gone, and their temporaries of any name beside the
// destination, beside what a link there leads to and beside what the links in its folder lead to.
struct VideoJob {
  std::filesystem::path tmp_dir;
  std::filesystem::path frame;
  std::filesystem::path partial;  // what the encoder writes
  std::filesystem::path destination;
  std::vector<std::string> argv;
  std::shared_ptr<VideoFiles> files;
};
// Why the host's ffmpeg cannot export `codec`, in one line, when its encoder list (asked once and
// kept, platform/encoder_list.h) lacks the encoder the host's command names for it (DXV 3 in
// Debian's ffmpeg); nothing for PNG, for a host that cannot encode at all, or when the list cannot be
// had. The export dialog asks at the press, before anything is rendered.
std::optional<std::string> video_codec_refusal(const ExportHost* host, const std::string& codec);
// Why `codec` cannot be exported at w x h (the picture's size), in one line, or nothing: a side past
// what its encoder or its file takes, or a frame past ffmpeg's own picture limit
// (platform/picture_limit.h), both judged at the size the host's command rounds the picture up to
// (`ExportCodec::block`). It recommends only the formats that take the size and that the host's
// ffmpeg can make (PNG, written by the tool itself, takes every picture it draws). Nothing for PNG.
std::optional<std::string> video_size_refusal(const ExportHost* host, const std::string& codec, std::int64_t w,
                                              std::int64_t h);
// Checks the host, the codec and the picture's size, makes the folders, refuses a destination the
// user may not write, writes the frame (alpha dropped) and builds the command. Throws ExportError
// (the host message, video_codec_refusal's or video_size_refusal's) before anything is made when the
// host cannot encode the codec at that size, and ExportFileError when a file or folder cannot be made.
VideoJob prepare_video(const ExportHost* host, const raster::Image& image, const std::filesystem::path& dst,
                       const std::string& codec);
// Runs the encoder (standard input from /dev/null, output read as it comes, the time-out and the
// cancel token honoured) and reports progress in 0..1 from its "-progress" lines. Blocks; any thread.
platform::ProcessResult run_encoder(const VideoJob& job, std::function<void(double)> on_progress = {},
                                    const platform::CancelToken* cancel = nullptr);
// Checks the result by the encoder-end rule (platform/encoder_end.h): a run whose write failed (the
// encoder's write-error lines or a full disk, whatever its exit code) or whose output does not read
// back whole throws ExportFileError "Could not write <name>:\n<reason>"; any other failed run throws
// ExportError "FFmpeg failed:\n" + the last 1500 characters of standard error (the temporary's name
// in it made the destination's); a program that could not start throws std::system_error. Then puts
// the output in place with the mode and owner of the file it replaces (ExportFileError when that
// fails). The working folder and the temporary always go, and a file it would have replaced stays as
// it was. Called once per job.
std::filesystem::path finish_video(const VideoJob& job, const platform::ProcessResult& result);
// The three steps in a row, on the calling thread.
std::filesystem::path export_video(const ExportHost* host, const raster::Image& image,
                                   const std::filesystem::path& dst_path, const std::string& codec);

// An item to export: a canvas or a pixelmap of the project.
using ExportItem = std::variant<const Canvas*, const Pixelmap*>;

raster::Image _render_for_export(const ExportItem& item);
std::filesystem::path _default_export_path(const ExportItem& item, const std::filesystem::path& out_dir,
                                           const std::string& codec, const raster::Image& img);
std::filesystem::path export_canvas(const ExportHost* host, const Canvas& canvas,
                                    const std::filesystem::path& out_dir, const std::string& codec,
                                    std::optional<std::filesystem::path> path = std::nullopt,
                                    const raster::Image* img = nullptr);
std::filesystem::path export_pixelmap(const ExportHost* host, const Pixelmap& pm,
                                      const std::filesystem::path& out_dir, const std::string& codec,
                                      std::optional<std::filesystem::path> path = std::nullopt,
                                      const raster::Image* img = nullptr);

// ---- Batches -------------------------------------------------------------------------------------

// What an export batch did: the paths written, in item order, and how many items kept an existing
// file.
struct ExportBatchResult {
  std::vector<std::string> written;
  int skipped_conflict = 0;
};

// The conflict callback: given an existing default destination, the path to write, or none to skip.
using ResolveConflict = std::function<std::optional<std::string>(const std::string& path)>;

// Where the batch writes an item whose image is `img`: its default destination; with
// `resolve_conflict`, what that answers for an existing one (none: skip the item); without it, a
// destination already written in this batch (`written_here`) gets "_2", "_3"... before its extension.
std::optional<std::filesystem::path> batch_destination(const ExportItem& item, const raster::Image& img,
                                                       const std::filesystem::path& out_dir,
                                                       const std::string& codec,
                                                       const ResolveConflict& resolve_conflict,
                                                       const std::set<std::filesystem::path>& written_here);
// Writes each item into `out_dir` by the naming rule, rendering it once. With `resolve_conflict`, an
// existing destination is first put to it. Without it (Auto-Export) an existing file is replaced,
// except one written earlier in the same batch: that item gets "_2", "_3"... before its extension, so
// no item's file replaces another's. The first error ends the batch and propagates.
ExportBatchResult _export_batch(const ExportHost* host, const std::vector<ExportItem>& items,
                                const std::filesystem::path& out_dir, const std::string& codec,
                                const ResolveConflict& resolve_conflict = {});

// The Auto-Export folder: "QOR PIXELMAPS" in the host's SOURCE folder (or the folder holding SOURCE),
// created. Throws ExportError with the three messages.
std::filesystem::path auto_export_folder(const ExportHost* host);
// Every canvas ("canvas") or every pixelmap of the project, in project order.
std::vector<ExportItem> all_export_items(const Project& project, const std::string& level);
ExportBatchResult auto_export(const ExportHost* host, const Project& project,
                              const std::string& level = "canvas", const std::string& codec = "png",
                              const std::optional<std::vector<ExportItem>>& items = std::nullopt);

}  // namespace qorpixelmap
