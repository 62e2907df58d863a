// The Adobe Media Encoder watch-folder pipeline: routes and their folders, the hand-off of one file
// (the source itself or a ProRes 4444 intermediate, dropped into a watch folder by one atomic
// rename), the wait for Media Encoder's released result, the move into place, the clean-up of a job's
// files, the leftover sweeps and the manual clean of the watch folders.
//
// Files and folders are the whole protocol: Media Encoder takes up a media file that arrives complete
// in a watch-in folder, ignores ".tmppart" names, writes a result whose name begins with the input's
// stem into the route's output folder, and holds that result open until it has finished writing.
//
// Linux never refuses a rename of an open file, so "released" is judged by what Linux shows: the
// result's size stayed the same over the polls and no process has it open for writing (the open file
// descriptors in /proc, our own process included).
//
// Threads: nothing here touches Tk. The settings arrive as an AmeSettings snapshot taken on the UI
// thread; the hand-offs, waits and clean-ups run on batch workers, many at once over the same folders,
// and touch only names that carry their own job stem. The sweeps share one process-wide guard so a
// batch never starts while an idle sweep is still deleting.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qorconvert/engine/batch.h"
#include "qorconvert/engine/command_builder.h"
#include "qorconvert/engine/encoder_runner.h"
#include "qorconvert/engine/output_files.h"
#include "qorconvert/core/records.h"
#include "qorconvert/core/settings_file.h"

namespace qorconvert {

inline constexpr std::string_view AME_PREFIX = "qorconv_";
inline constexpr std::string_view AME_TMP_SUFFIX = ".tmppart";
inline constexpr std::string_view AME_CHECK_TAG = ".rdycheck";
inline constexpr std::string_view AME_NLC_PREFIX = "qorconv_nlc_";
// The extensions (lower-cased) that a Media Encoder result may have.
inline constexpr std::array<std::string_view, 12> AME_RESULT_SUFFIXES = {
    ".mov", ".mxf", ".avi", ".mp4", ".m4v", ".mkv", ".webm", ".png", ".tif", ".tiff", ".exr", ".dpx"};

// The settings the pipeline reads, copied from the Tk variables on the UI thread.
struct AmeSettings {
  std::string watch_in, watch_out;    // NotchLC route
  std::string alpha_in, alpha_out;    // NotchLC alpha route
  std::string decode_in, decode_out;  // NotchLC decode route (ProRes 4444)
  std::string dxv_in, dxv_out;        // DXV alpha route
  std::string alpha_route = "on";
  std::string timeout = "900";  // the stall budget as typed
  bool notchlc_no_prores = false;
  bool dxv_no_prores = false;
  std::vector<CustomAmeCodec> custom;
};

// One route's folders: the watch-in text (trimmed; empty when not set) and the output folder.
struct AmeWatchPair {
  std::string watch_in;
  std::optional<std::filesystem::path> output;
  friend bool operator==(const AmeWatchPair&, const AmeWatchPair&) = default;
};

// ---- Routes ----

// The output folder of a route: its output text when set, else "Output" in its watch-in folder,
// else none. Both texts are trimmed first.
std::optional<std::filesystem::path> route_output_dir(std::string_view out_text, std::string_view in_text);
std::optional<std::filesystem::path> _ame_output_dir(const AmeSettings& s);
std::optional<std::filesystem::path> _ame_alpha_output_dir(const AmeSettings& s);
std::optional<std::filesystem::path> _ame_decode_output_dir(const AmeSettings& s);
std::optional<std::filesystem::path> _ame_dxv_output_dir(const AmeSettings& s);
std::optional<std::filesystem::path> _custom_out_dir(const CustomAmeCodec& c);
std::optional<std::filesystem::path> _custom_alpha_out_dir(const CustomAmeCodec& c);
// The file's own "ame_no_prores" ("on"/"off"), else `def` (none counts as false).
bool _effective_no_prores(const FileOverrides* ov, std::optional<bool> def);
// The file's own "ame_alpha_route" ("on"/"off"), else true unless the global value is exactly "off".
bool _effective_alpha_route(const AmeSettings& s, const FileOverrides* ov);
AmeWatchPair _notchlc_dirs(const AmeSettings& s, bool has_alpha, bool as_key, bool use_alpha);
AmeWatchPair _custom_dirs(const CustomAmeCodec& c, bool has_alpha, bool use_alpha);
std::optional<CustomAmeCodec> _ame_custom_by_id(const AmeSettings& s, std::string_view cid);
// The target's name, "AME" when empty.
std::string custom_display_name(const CustomAmeCodec& c);

// ---- Job names ----

// The stall budget in whole seconds: the text as a number, cut toward zero, at least 30; 900 when it
// is no finite number.
long long ame_stall_budget(std::string_view text);
// "qorconv_" + 12 random lower-case hexadecimal digits.
std::string new_ame_stem();
// "<name without its last extension>.rdycheck<extension>" in the same folder.
std::filesystem::path check_path(const std::filesystem::path& p);

// ---- Time, as the waits see it (tests give a clock of their own) ----

class AmeClock {
 public:
  virtual ~AmeClock() = default;
  virtual double now() = 0;  // seconds
  // Pauses for `seconds`, waking early when `cancel` fires.
  virtual void pause(double seconds, const platform::CancelToken* cancel) = 0;
  // The pause between polls of the output folder and between move attempts.
  virtual double poll_seconds() { return 1.0; }
};
AmeClock& real_ame_clock();

// ---- Readiness and the move into place ----

// True when some process (this one included) has `p` open for writing; false when `p` is gone.
bool held_open_for_writing(const std::filesystem::path& p);
// The released file's path (`p`, or its check path when the rename back failed), or none while a
// writer still holds it.
std::optional<std::filesystem::path> _file_ready(const std::filesystem::path& p);
// Moves a released result onto dst: first to a hidden temporary beside dst (a rename, or a copy
// with times and mode when dst is on another file system), then one rename onto dst, so an older dst
// stays until the new one is complete. Retried while a writer holds src (`tries` attempts, one
// clock pause apart). Throws std::runtime_error: "cancelled" after a cancel, the last refusal, or
// any other failure at once; no partial file is left at or beside dst.
void _move_when_free(const RunContext& ctx, const std::filesystem::path& src,
                     const std::filesystem::path& dst, AmeClock& clock = real_ame_clock(), int tries = 120);

// What the wait gives: the released result and how many other results of the job it saw.
struct AmeWaitResult {
  std::filesystem::path path;
  int others = 0;
};
// Polls out_dir until a result of `stem` has stopped growing and is released; none after `timeout`
// (at least 30) seconds without progress, or after a cancel. Posts "file_progress" 0.7 per poll
// while a result is there.
std::optional<AmeWaitResult> _wait_for_ame_output(const RunContext& ctx, const std::filesystem::path& out_dir,
                                                  std::string_view stem, double timeout, const FileRef& info,
                                                  AmeClock& clock = real_ame_clock());

// ---- Clean-up ----

// One route for the clean-ups: its watch-in text (untrimmed) and its output folder.
struct AmeRoute {
  std::string watch_in;
  std::function<std::optional<std::filesystem::path>()> output;
};
std::vector<AmeRoute> _ame_io_pairs(const AmeSettings& s);
// One folder per distinct place among every route's watch-in and output folders, in route order.
std::vector<std::filesystem::path> _ame_walk_roots(const AmeSettings& s);
// A folder no clean-up walks: a file-system root, the home folder, the settings folder, or a folder
// that holds one of these.
bool off_limits_folder(const std::filesystem::path& p);
using NameMatch = std::function<bool(std::string_view name)>;
// Deletes every file below root whose bare name matches, at any depth, never entering a symbolic link
// (a link itself is removed as a link) nor a subfolder whose _norm_path is in `skip`. Gives the count
// of matched files that are gone afterwards. Never fails; an off-limits root gives 0. `stop` is asked
// before each folder; true ends the walk.
long long _delete_files_under(const std::filesystem::path& root, const NameMatch& match,
                              const std::set<std::string>& skip = {}, const std::function<bool()>& stop = {});
// Every "qorconv_" file under every root. At batch start (idle false) it waits for a running idle
// sweep to stop first; an idle sweep stops as soon as a batch has begun after `seen_epoch` (the
// ame_batch_epoch() read when the sweep was decided on, on the UI thread; now when none).
void _sweep_all_ame_leftovers(const AmeSettings& s, bool idle = false,
                              std::optional<std::uint64_t> seen_epoch = std::nullopt);
// How many batches have begun so far (each batch's own sweep counts one). Any thread.
std::uint64_t ame_batch_epoch();
// Every file of one job (names beginning with `stem`) under the folders given.
void _ame_cleanup(const std::optional<std::filesystem::path>& in_dir,
                  const std::optional<std::filesystem::path>& out_dir, std::string_view stem);

// The manual clean: which folders it empties and which it spares.
struct AmeCleanPlan {
  std::set<std::string> protect;               // _norm_path of the spared folders
  std::vector<std::filesystem::path> folders;  // the watch-in folders to empty, in route order
  std::vector<std::filesystem::path> refused;  // watch-in folders never emptied (a root, the home folder...)
};
// `output_names`: lower-case names of output subfolders spared directly in a watch-in folder;
// `keep`: further folders spared like output folders (the converter's source and output folders).
AmeCleanPlan plan_ame_clean(const AmeSettings& s, const std::set<std::string>& output_names,
                            const std::vector<std::filesystem::path>& keep = {});
// True when n is a member of protect or lies below one.
bool clean_protected(const std::set<std::string>& protect, const std::string& n);
std::string ame_clean_question(const std::vector<std::filesystem::path>& folders);
std::string ame_clean_done_text(long long removed, std::size_t folders);
// Deletes the files of every planned folder (protected folders not entered) and removes the
// subfolders it emptied; the folders themselves stay. Gives the number of files removed.
long long run_ame_clean(const AmeCleanPlan& plan);

// ---- Hand-off ----

// How a job builds its ProRes 4444 intermediate command (the command builder of a batch).
using IntermediateBuilder =
    std::function<EncoderCommand(const std::filesystem::path& src, const std::filesystem::path& dst,
                                 bool has_alpha, const FileOverrides* ov, double src_duration, bool as_key)>;

// Everything a job runs with, fixed when the batch starts.
struct AmeJobEnv {
  RunContext run;
  AmeSettings settings;
  IntermediateBuilder build_intermediate;  // empty: _build_cmd with `convert`
  ConvertSettings convert;
  AmeClock* clock = nullptr;  // null: the real clock
  AmeClock& clock_ref() const { return clock ? *clock : real_ame_clock(); }
};

// One hand-off's request.
struct AmeRequest {
  FileRef info;
  std::filesystem::path src;
  std::filesystem::path out_path;
  FileOverrides ov;
  double duration = 0.0;
  bool has_alpha = false;
  std::string in_dir;
  std::optional<std::filesystem::path> out_dir;
  std::string label;
  std::string done_note;
  bool as_key = false;
  std::optional<bool> no_prores;
  bool keep_ame_ext = false;
  bool companion = false;  // a key matte beside the file's output: its Done names no output
};

void _encode_via_ame(const AmeJobEnv& env, const AmeRequest& req);
void _encode_notchlc_via_ame(const AmeJobEnv& env, const FileRef& info, const std::filesystem::path& src,
                             const std::filesystem::path& out_path, const FileOverrides& ov, double duration,
                             bool has_alpha, bool as_key = false, bool companion = false);
void _encode_dxv_alpha_via_ame(const AmeJobEnv& env, const FileRef& info, const std::filesystem::path& src,
                               const std::filesystem::path& out_path, const FileOverrides& ov,
                               double duration, bool has_alpha);
void _encode_custom_via_ame(const AmeJobEnv& env, const FileRef& info, const std::filesystem::path& src,
                            const std::filesystem::path& out_path, const FileOverrides& ov, double duration,
                            bool has_alpha, const CustomAmeCodec& custom);
// The source decoded to ProRes 4444 by Media Encoder, in a new "qorconv_nlc_" temporary folder (or
// where Media Encoder left it when it could not be moved); none when the file has been reported.
std::optional<std::filesystem::path> _ame_decode_notchlc(const AmeJobEnv& env, const FileRef& info,
                                                         const std::filesystem::path& src);

// The batch's Media Encoder routes over one environment.
AmeRoutes make_ame_routes(std::shared_ptr<const AmeJobEnv> env);

}  // namespace qorconvert
