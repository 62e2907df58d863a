// The converter's embedded video player: libmpv drawing into the native window of a Tk frame, and
// the two process-wide look-ups it needs (loading libmpv, choosing the display adapter).
//
// Threads: MpvPreview is used on the UI thread only. libmpv decodes and draws on threads of its own;
// its wakeup callback only posts to the UI thread, which then empties the player's event queue.
// Ending a player hands its libmpv handle to a shutdown thread of its own that nobody waits for.
//
// libmpv is loaded at run time, once per process, by absolute path from the program's data folder
// and else by its soname through the dynamic loader. The process's PATH is never read or changed.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/mpv_library.h"
#include "tk/tk.h"

namespace qorconvert {

// The libmpv entry points and their loading are the platform layer's (the generator's sync checker
// loads the same way).
using platform::load_mpv_from;
using platform::mpv_library_candidates;
using platform::MpvApi;
// libmpv, loaded once per process from the candidates of _bundle_dir(); the outcome, a failure
// included, is kept and returned to every later call. Null when libmpv cannot be loaded.
const MpvApi* _load_mpv();
// Starts _load_mpv() on a thread of its own, once per process, so that the first player finds the
// library loaded (the loading is most of what a first preview costs over a later one). Any thread;
// returns at once. Nothing waits for the thread: a player made meanwhile waits in _load_mpv().
void _preload_mpv();
// Whether a list that holds files loads libmpv ahead, for the per-file dialogs it may open next. The
// program sets it; tests and tools that never show a preview leave it off.
inline bool preload_mpv_for_lists = false;

// How strongly an adapter's name suggests a discrete GPU: 3 NVIDIA, 2 AMD, 1 Intel Arc, 0 other.
int gpu_name_score(std::string_view name);
// The best-scoring name of `names` (trimmed; the first of equal scores; a score of 0 never wins), or "".
std::string choose_discrete_gpu(const std::vector<std::string>& names);
// The display adapter to render on: the choice among the system's adapter names, looked up once per
// process (a call while the look-up runs gets ""). "" when none qualifies or the query fails.
std::string _discrete_gpu_name();

// The first positive frame rate of "container-fps", "estimated-vf-fps" and "fps" as `read` gives
// them (none for a failed read); none when no property gives one.
using MpvReader = std::function<std::optional<double>(const char* property)>;
std::optional<double> first_positive_fps(const MpvReader& read);

// A number for the player: a real, or a text that holds one decimal number and blanks around it.
using SeekTarget = std::variant<double, std::string>;

// What a player is built from; tests replace the look-ups.
struct MpvPreviewSetup {
  std::function<const MpvApi*()> load = _load_mpv;
  std::function<std::string()> adapter = _discrete_gpu_name;
  // Extra options given to every handle after the base options (name, value).
  std::vector<std::pair<std::string, std::string>> extra_options{};
};

// A libmpv player whose video draws into the Tk frame `container`. Every operation but the
// constructor swallows libmpv's failures; queries then give fixed fallbacks. After terminate() every
// operation does nothing, is_paused() is true and the other queries give no value.
class MpvPreview {
 public:
  // Throws std::runtime_error("libmpv not available") when libmpv cannot be loaded (before the
  // container is touched), tk::Error when Tk cannot give the container's window, and
  // std::runtime_error with libmpv's message when no handle can be made.
  MpvPreview(tk::Interp& interp, std::string_view container, MpvPreviewSetup setup = {});
  // Ends the player as terminate() does.
  ~MpvPreview();
  MpvPreview(const MpvPreview&) = delete;
  MpvPreview& operator=(const MpvPreview&) = delete;

  // Whether the player still holds its handle (terminate() not yet called).
  bool live() const;
  const std::string& hwdec_mode() const { return _hwdec_mode; }

  // Writes "options/<key>" as text; every failure swallowed. Flags go as "yes"/"no", reals as their
  // shortest text with a decimal point, whole numbers without one.
  void _set(std::string_view key, std::string_view val);
  void _set(std::string_view key, const char* val) { _set(key, std::string_view(val)); }
  void _set(std::string_view key, bool val);
  void _set(std::string_view key, double val);
  void _set(std::string_view key, long long val);

  // Loads `path`, read by `decoder` (libmpv's "vd": "libvpx-vp9" keeps a WebM's alpha, which
  // ffmpeg's own decoder drops); "" leaves the choice to libmpv. Each load names its own.
  void load(const std::string& path, std::string_view decoder = "");
  // The graph as one lavfi filter, whatever it holds (mpv's length-prefixed quoting: a "]" or ","
  // cannot end it early), or no filter for an empty graph. A video that names no colour matrix
  // gets BT.601 named in front of it, as the encoder reads such a video (libmpv would guess BT.709
  // for HD); the player follows each loaded video's own tags.
  void set_vf(std::string_view graph);
  void set_hwdec(std::string_view mode);
  std::string hwdec_current();
  void set_speed(std::optional<double> s);
  void set_mute(bool muted);
  void set_trim(std::optional<double> a, std::optional<double> b);
  void clear_trim();
  void clear_ab_loop();
  void set_loop_file(bool on);
  void set_loop(std::optional<double> a, std::optional<double> b, bool on);
  void set_fullscreen(bool on);

  void play();
  void pause();
  void toggle();
  bool is_paused();
  void seek(const SeekTarget& t, bool exact = false);
  void refresh_frame();
  std::optional<double> time_pos();
  std::optional<double> duration();
  std::optional<double> fps();
  // Any property as a real number (for instance "dwidth"); none while the player cannot give it.
  std::optional<double> property_double(const char* name);
  // Takes the handle out, detaches the video from the container at once (so the frame may be
  // destroyed right after this returns), and quits and destroys libmpv on a shutdown thread.
  void terminate();

  // Shutdown threads of all players that have not finished yet (any thread).
  static int shutdowns_running();
  // Events drained from this player's queue so far (UI thread).
  long long events_drained() const;
  // The option's value as libmpv gives it as text (none when it cannot be read or after terminate()).
  std::optional<std::string> option_text(std::string_view key);

  struct Shared;

 private:
  bool set_raw(const std::string& key, const std::string& val);
  std::optional<double> read_double(const char* property);
  std::optional<std::string> read_text(const char* property);
  bool run(std::initializer_list<const char*> words);

  tk::Interp& interp_;
  const MpvApi* api_ = nullptr;
  std::shared_ptr<Shared> shared_;
  std::string _hwdec_mode;
};

}  // namespace qorconvert
