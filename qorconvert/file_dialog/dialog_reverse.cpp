// The per-file dialog's reverse and ping-pong preview: seek-stepped reverse for intra-frame
// sources, the rendered reverse proxy, its playback and the live reverse filter when no proxy can
// be had. The transport (dialog_preview.cpp) chooses the mode; this file carries it out.
//
// Threads: everything runs on the UI thread except the proxy render's worker, which only touches
// its own ProxyRender and files, and posts its outcome back through the dialog's handle.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/reverse.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/player.h"

namespace qorconvert {

namespace {

namespace fs = std::filesystem;

// Read from a monotonic clock, so setting the system time can't make the reverse preview jump.
// Only the difference between two readings has a meaning.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The error_code overload reports a failed delete instead of throwing it, and a path that is
// already gone is no error, so two owners may both ask for the same removal.
void remove_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// A proxy file that is removed when the last holder lets go, unless it was kept.
struct OwnedFile {
  explicit OwnedFile(std::string p) : path(std::move(p)) {}
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile() {
    if (!kept) remove_quietly(path);
  }
  std::string path;
  // Atomic because the UI thread sets it while the worker may still hold a reference; the
  // destructor then runs on whichever thread lets go last.
  std::atomic<bool> kept{false};
};

// A descriptor closed when it goes out of scope.
struct HeldFd {
  explicit HeldFd(int f) : fd(f) {}
  int fd;
  HeldFd(const HeldFd&) = delete;
  HeldFd& operator=(const HeldFd&) = delete;
  // Closes without a check, so only a descriptor that was opened successfully may be put in here.
  ~HeldFd() { ::close(fd); }
};

// The last `n` bytes of `text`, not starting inside a UTF-8 sequence.
std::string tail_text(const std::string& text, std::size_t n) {
  // With 1000 bytes of text and n = 800 the cut falls at 200; if bytes 200 and 201 are
  // continuation bytes (10xxxxxx) it moves on to 202 and 798 bytes are returned.
  std::size_t from = text.size() > n ? text.size() - n : 0;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
    ++from;
  return text.substr(from);
}

}  // namespace

// The render in flight: the worker keeps its child here so the UI thread can stop it.
struct FileSettingsDialog::ProxyRender {
  std::mutex mutex;
  // Never goes back to false: each render gets its own ProxyRender. The worker reads it before
  // starting the child and again after the child ends.
  bool abandoned = false;                         // guarded by mutex
  std::shared_ptr<platform::ChildProcess> child;  // guarded by mutex

  // The flag is set and the child read under one lock. If this comes before the worker's launch
  // block, no child is started; if it comes after, the child is visible here and gets killed.
  void abandon() {
    // The copy keeps the child alive once the lock is released, so kill() runs without the mutex
    // even if the worker resets its own pointer meanwhile.
    std::shared_ptr<platform::ChildProcess> c;
    {
      std::lock_guard lock(mutex);
      abandoned = true;
      c = child;
    }
    if (c) c->kill();
  }
};

// Returns the number of files deleted. A folder that can't be opened sets ec and ends the loop at
// once.
int FileSettingsDialog::_sweep_stale_reverse_proxies(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  // Files changed within the last 24 hours stay, since a dialog in another running process may
  // still be using them.
  const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(dialog::REVERSE_PROXY_PREFIX)) continue;
    // A separate error code per entry: the loop condition tests ec, so a failure on one file must
    // not end the whole scan.
    std::error_code e2;
    // is_regular_file follows links, so a link to a regular file would pass without the second
    // test.
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    const auto t = fs::last_write_time(it->path(), e2);
    if (e2 || t > limit) continue;
    if (fs::remove(it->path(), e2)) ++n;
  }
  return n;
}

// ---- seek-stepped reverse -------------------------------------------------------------------------

bool FileSettingsDialog::_seek_reverse_eligible() {
  if (_is_audio_src || _is_image_src || infos.empty()) return false;
  std::string codec = infos[0]->src_codec;
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF.
  for (char& c : codec)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return _SEEK_REVERSE_CODECS.count(codec) > 0;
}

std::pair<double, double> FileSettingsDialog::_seek_reverse_bounds() {
  return dialog::seek_reverse_bounds(_tl_start, _tl_end, _tl_duration);
}

bool FileSettingsDialog::_seek_reverse_active(const std::string& which) {
  const auto it = _seek_rev.find(which);
  return it != _seek_rev.end() && it->second.active;
}

// Plays backwards by seeking a paused player again and again. Bounds, ping-pong, speed and frame
// rate are captured here for the whole run, while the loop setting is read afresh on each tick.
void FileSettingsDialog::_seek_reverse_begin(const std::string& which, MpvPreview* player) {
  if (!player) return;
  const std::pair<double, double> ab = _seek_reverse_bounds();
  std::optional<double> fps = player->fps();
  // The frame rate comes from the player, then from detection, then falls back to 25, so the tick
  // interval is always computed from a positive rate.
  if (!fps || !(*fps > 0)) fps = _detected_fps > 0 ? _detected_fps : 25.0;
  player->set_vf(_mpv_filters());
  // The ticks alone decide the position, so the player's own trim and loops are switched off. Its
  // speed stays at 1.0 because the preview speed goes into the step calculation instead.
  player->clear_trim();
  player->clear_ab_loop();
  player->set_loop_file(false);
  player->set_mute(true);
  player->set_speed(1.0);
  SeekReverseState st;
  st.active = true;
  st.player = player;
  st.bounds = ab;
  st.pingpong = v_pingpong->get_bool_or(false);
  st.fps = *fps;
  st.speed = _mpv_speed();
  st.dir = -1;
  st.pos = ab.second;
  st.last_wall = now_seconds();
  // Must be stored before the first tick, which finds its state through this map.
  _seek_rev[which] = st;
  player->seek(ab.second, true);
  player->pause();
  if (which == "inline") {
    _play_pos = ab.second;
    _playing_reverse = true;
    _mpv_loaded_is_proxy = false;
  }
  _seek_reverse_tick(which);
}

void FileSettingsDialog::_seek_reverse_tick(const std::string& which) {
  const auto it = _seek_rev.find(which);
  if (it == _seek_rev.end() || !it->second.active || _dead()) return;
  // This refers into the map, so nothing called below may erase the entry before the last use of
  // st.
  SeekReverseState& st = it->second;
  const double now = now_seconds();
  // The step is given the time really elapsed, so a timer that fires late leads to a longer jump
  // rather than slower playback.
  const double dt = now - st.last_wall;
  st.last_wall = now;
  const auto [a, b] = st.bounds;
  const dialog::SeekStep step =
      dialog::seek_reverse_step(st.pos, st.dir, a, b, dt, st.speed, st.pingpong, v_loop->get_bool_or(false));
  st.pos = step.pos;
  st.dir = step.dir;
  st.active = step.active;
  if (st.player) st.player->seek(st.pos, true);
  if (which == "inline") _play_pos = st.pos;
  // The timer that led here has fired; clearing its id keeps pause and stop from cancelling a
  // spent one.
  st.job = {};
  // When the step reports the end, no further timer is set, but the entry stays in the map with
  // its player and position.
  if (st.active) {
    st.job = _after(dialog::seek_reverse_interval_ms(st.fps, st.speed),
                    [this, which] { _seek_reverse_tick(which); });
  }
}

// Keeps the entry, so resume can go on from the same position and direction; stop is the call that
// discards it.
void FileSettingsDialog::_seek_reverse_pause(const std::string& which) {
  const auto it = _seek_rev.find(which);
  if (it == _seek_rev.end()) return;
  if (it->second.job) {
    try {
      interp.cancel(it->second.job);
    } catch (...) {
    }
    it->second.job = {};
  }
  it->second.active = false;
}

void FileSettingsDialog::_seek_reverse_resume(const std::string& which) {
  const auto it = _seek_rev.find(which);
  if (it == _seek_rev.end() || !it->second.player) return;
  it->second.active = true;
  // Without this the pause itself would count as playing time: after 10 seconds paused, the first
  // step would be given dt = 10.
  it->second.last_wall = now_seconds();
  _seek_reverse_tick(which);
}

void FileSettingsDialog::_seek_reverse_stop(const std::string& which) {
  const auto it = _seek_rev.find(which);
  if (it == _seek_rev.end()) return;
  // The id is copied out first because erase destroys the state that holds it.
  const tk::TimerId job = it->second.job;
  _seek_rev.erase(it);
  if (job) {
    try {
      interp.cancel(job);
    } catch (...) {
    }
  }
}

// ---- the rendered proxy -----------------------------------------------------------------------------

dialog::ReverseWindow FileSettingsDialog::_reverse_preview_bounds() {
  return dialog::reverse_preview_bounds(_tl_start, _tl_end, _tl_duration);
}

// Collects what the rendered proxy depends on. The source's modification time is part of it, so a
// file rewritten under the same path no longer matches its old proxy; if stat fails the time stays
// 0.
dialog::ReverseProxyKey FileSettingsDialog::_reverse_key() {
  std::optional<std::string> path;
  double mtime = 0.0;
  if (!infos.empty()) {
    path = infos[0]->path;
    struct stat st {};
    if (!path->empty() && ::stat(path->c_str(), &st) == 0)
      mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  }
  return dialog::reverse_key(path, mtime, _reverse_preview_bounds(), v_pingpong->get_bool_or(false),
                             _mpv_filters(), !infos.empty() && infos[0]->has_alpha, _source_decoder());
}

bool FileSettingsDialog::_reverse_proxy_eligible() {
  if (_is_audio_src || _is_image_src || !_app) return false;
  return _app->ffmpeg_path && !_app->ffmpeg_path->empty();
}

// Compares against a key built from the current settings on each call, and checks the disk too,
// since the file lies in the temporary folder and may have been removed from outside.
bool FileSettingsDialog::_reverse_proxy_valid() {
  if (!_rev_proxy_path) return false;
  std::error_code ec;
  return _rev_proxy_key && *_rev_proxy_key == _reverse_key() && fs::exists(*_rev_proxy_path, ec);
}

// With a valid proxy, on_ready runs before this returns. Otherwise a worker renders and one
// callback follows later on the UI thread; a request overtaken by a newer one gets neither.
void FileSettingsDialog::_ensure_reverse_proxy(ProxyReady on_ready, ProxyFailed on_fail) {
  const dialog::ReverseProxyKey key = _reverse_key();
  if (_reverse_proxy_valid()) {
    on_ready(*_rev_proxy_path);
    return;
  }
  static std::once_flag swept;
  std::call_once(swept, [] {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (!ec) _sweep_stale_reverse_proxies(tmp.string());
  });
  // A render still running for older settings holds a whole window of frames: it stops now.
  if (_rev_render) _rev_render->abandon();
  // Numbers the request. If render 1 reports after request 2 has started, its number no longer
  // matches and its result is dropped.
  const int gen = ++_rev_proxy_gen;
  _rev_buffering = true;
  // Taken out of the member now, so the old proxy can't pass as valid during the render; the
  // worker deletes the file at its end.
  const std::optional<std::string> old_path = std::exchange(_rev_proxy_path, std::nullopt);
  _rev_proxy_key.reset();
  auto job = std::make_shared<ProxyRender>();
  _rev_render = job;
  // Copied on the UI thread, because the worker must not read the dialog or the app; it gets the
  // handle instead of this.
  const std::string ffmpeg = _app && _app->ffmpeg_path ? *_app->ffmpeg_path : "";
  const std::string ffprobe = _app && _app->ffprobe_path ? *_app->ffprobe_path : "";
  std::shared_ptr<Handle> h = _handle;
  std::thread([h, job, key, gen, old_path, ffmpeg, ffprobe, on_ready = std::move(on_ready),
               on_fail = std::move(on_fail)] {
    std::shared_ptr<OwnedFile> out;
    std::optional<std::string> error;
    try {
      std::error_code ec;
      const fs::path dir = fs::temp_directory_path(ec);
      if (ec) throw std::runtime_error("no temporary folder: " + ec.message());
      const std::string suffix(dialog::reverse_proxy_suffix(key.alpha));
      // mkstemps needs the six X directly before the suffix and writes the chosen name back into
      // this string.
      std::string tmpl = (dir / (std::string(dialog::REVERSE_PROXY_PREFIX) + "XXXXXX" + suffix)).string();
      // A fresh name made with O_EXCL and mode 0600; the descriptor stays open while ffmpeg runs,
      // so the name is never made again by anyone else.
      const int fd = ::mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
      if (fd < 0)
        throw std::runtime_error(std::string("cannot create the proxy file: ") + std::strerror(errno));
      // Owned from the moment it exists, so any throw below also deletes the file.
      out = std::make_shared<OwnedFile>(tmpl);
      const HeldFd held{fd};
      platform::ProcessSpec spec;
      // A window early in the clip is decoded from the start; a later one from the key frame before it.
      const std::optional<double> key_frame = key.path && key.start > dialog::PROXY_SEEK_LEAD_S
                                                  ? _key_frame_before(ffprobe, *key.path, key.start)
                                                  : std::nullopt;
      spec.argv = dialog::reverse_proxy_cmd(ffmpeg, key, tmpl, key_frame);
      spec.timeout = std::chrono::seconds(120);
      spec.capture_stdout = false;
      spec.stderr_tail_bytes = 4000;
      std::shared_ptr<platform::ChildProcess> child;
      {
        // Checking the flag and publishing the child form one step under the lock, which leaves no
        // gap in which abandon() could miss a child just being started.
        std::lock_guard lock(job->mutex);
        if (!job->abandoned) {
          child = std::make_shared<platform::ChildProcess>(std::move(spec));
          job->child = child;
        }
      }
      if (!child) throw std::runtime_error("render abandoned");
      if (!child->started()) throw std::runtime_error(child->error());
      // Waits without the mutex; holding it would block abandon(), and with it the UI thread,
      // until ffmpeg ended.
      const platform::ProcessResult r = child->wait();
      {
        std::lock_guard lock(job->mutex);
        job->child.reset();
        if (job->abandoned) throw std::runtime_error("render abandoned");
      }
      if (r.timed_out) throw std::runtime_error("ffmpeg timed out");
      const auto size = fs::file_size(tmpl, ec);
      // The file existed, empty, before ffmpeg ran, so its presence proves nothing; a size of zero
      // counts as failure even with exit code 0.
      if (r.exit_code != 0 || ec || size == 0) {
        const std::string tail = tail_text(r.err_tail, 800);
        throw std::runtime_error(tail.empty() ? "ffmpeg failed" : tail);
      }
    } catch (const std::exception& e) {
      error = e.what();
      out.reset();  // a failed render leaves no file behind
    }
    // The file of a render nobody takes (stale, or the dialog gone) goes with the posted call.
    if (h->alive) {
      // The closure shares ownership of the file, so it survives until the call has run or been
      // thrown away.
      h->poster.post([h, gen, out, key, error, on_ready, on_fail] {
        const std::shared_ptr<FileSettingsDialog> d = h->dialog.lock();
        if (!d || d->_dead()) return;
        const std::optional<std::string> path = out ? std::optional(out->path) : std::nullopt;
        // Only the current render's file is kept; from then on the dialog has to delete it.
        if (gen == d->_rev_proxy_gen && out) out->kept = true;
        d->_reverse_proxy_done(gen, path, key, error, on_ready, on_fail);
      });
    }
    out.reset();
    // The proxy it replaces is never current again, whatever this render's outcome.
    if (old_path) remove_quietly(*old_path);
  }).detach();
}

void FileSettingsDialog::_reverse_proxy_done(int gen, const std::optional<std::string>& out_path,
                                             const dialog::ReverseProxyKey& key,
                                             const std::optional<std::string>& error,
                                             const ProxyReady& on_ready, const ProxyFailed& on_fail) {
  // A stale result must leave _rev_render and _rev_buffering alone, as they now describe a newer
  // render.
  if (gen != _rev_proxy_gen) {
    if (out_path) remove_quietly(*out_path);
    return;
  }
  _rev_render.reset();
  _rev_buffering = false;
  if (error || !out_path) {
    if (on_fail) on_fail(error.value_or("ffmpeg failed"));
    return;
  }
  _rev_proxy_path = *out_path;
  // The key the render was started with, not the present settings; if those changed since, the
  // next validity check fails and a new proxy is rendered.
  _rev_proxy_key = key;
  if (on_ready) on_ready(*out_path);
}

// The render is abandoned first, so a late result can't set a new proxy path after the cleanup.
void FileSettingsDialog::_invalidate_reverse_proxy() {
  _abandon_reverse_render();
  _cleanup_reverse_proxy();
}

void FileSettingsDialog::_abandon_reverse_render() {
  // Killing the child isn't enough: a finished render may already have posted its result, and the
  // new number makes that one stale.
  ++_rev_proxy_gen;
  _rev_buffering = false;
  if (_rev_render) {
    _rev_render->abandon();
    _rev_render.reset();
  }
}

void FileSettingsDialog::_cleanup_reverse_proxy() {
  const std::optional<std::string> path = std::exchange(_rev_proxy_path, std::nullopt);
  _rev_proxy_key.reset();
  if (path) remove_quietly(*path);
}

// ---- proxy playback and the live fallback ------------------------------------------------------------

void FileSettingsDialog::_begin_reverse_playback_proxy() {
  _playing_reverse = true;
  // A weak pointer, so a pending render doesn't keep a closed dialog alive.
  std::weak_ptr<FileSettingsDialog> w = weak_from_this();
  _ensure_reverse_proxy(
      [w](const std::string& path) {
        const std::shared_ptr<FileSettingsDialog> d = w.lock();
        if (!d || d->_dead() || !d->_mpv) return;
        MpvPreview& p = *d->_mpv;
        p.load(path);
        d->_mpv_loaded_is_proxy = true;
        // The preview filters went into the render through the key; setting them here would apply
        // them twice.
        p.set_vf("");
        p.clear_trim();
        p.clear_ab_loop();
        p.set_loop_file(d->v_loop->get_bool_or(false));
        p.set_mute(true);
        p.set_speed(d->_mpv_speed());
        p.seek(0.0);
        p.pause();
        // _reverse_proxy_done has just cleared this flag; it is raised again because priming goes
        // on only while it is set.
        d->_rev_buffering = true;
        d->_rev_prime_reverse_playback(0);
      },
      [w](const std::string&) {
        const std::shared_ptr<FileSettingsDialog> d = w.lock();
        if (!d || d->_dead() || !d->_mpv) return;
        // No proxy could be made, so the player reverses the window live through its filter graph.
        d->_apply_reverse_to(d->_mpv.get());
        d->_mpv_loaded_is_proxy = false;
        d->_rev_reset_clock();
        d->_mpv->play();
      });
}

void FileSettingsDialog::_rev_prime_reverse_playback(int attempt) {
  // A Stop or a direction change meanwhile ended the buffering: the proxy waits, paused.
  if (_dead() || !_mpv || !_mpv_loaded_is_proxy || !_rev_buffering) return;
  // Polls every 30 ms until the player reports a position, and starts anyway at attempt 15, about
  // 15 × 30 = 450 ms after the first try.
  if (_mpv->time_pos() || attempt >= 15) {
    _rev_buffering = false;
    _mpv->play();
    return;
  }
  _after(30, [this, attempt] { _rev_prime_reverse_playback(attempt + 1); });
}

void FileSettingsDialog::_rev_update_playhead_from_proxy(bool pingpong) {
  if (!_mpv) return;
  const std::optional<double> t = _mpv->time_pos();
  if (!t) return;
  // The player reports time within the proxy, which has to be mapped back to a position on the
  // source timeline.
  _play_pos = dialog::proxy_playhead(*t, _reverse_preview_bounds(), _tl_duration, pingpong);
}

void FileSettingsDialog::_apply_reverse_to(MpvPreview* player) {
  if (!player) return;
  // The window's limits are built into the filter graph, which is why the player's own trim and
  // A-B loop are cleared below.
  const dialog::ReverseWindow w = _reverse_preview_bounds();
  const std::string graph =
      dialog::reverse_filter_graph(w.a, w.b, v_pingpong->get_bool_or(false), _mpv_filters());
  player->set_speed(_mpv_speed());
  player->clear_ab_loop();
  player->clear_trim();
  player->set_vf(graph);
  player->set_mute(true);
  player->set_loop_file(v_loop->get_bool_or(false));
}

}  // namespace qorconvert
