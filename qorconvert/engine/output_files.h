// The files around an encode: the temporary name an output is written under and its hand-over
// onto the final name, copies into watched folders, quiet deletion of partial files, and the block
// copy with progress.
//
// Threads: every function runs on the calling worker thread; the RunContext (encoder_runner.h) is the
// batch's, shared by all of its workers.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "qorconvert/core/records.h"

namespace qorconvert {

struct RunContext;

// Deletes each path that is set, ignoring every failure.
void _discard_partial(std::initializer_list<std::optional<std::filesystem::path>> paths);

// The temporary name an output is written under before it takes its final name: a hidden file beside
// it that keeps its extension, so the encoder still picks the container from it
// ("/out/clip.mov" -> "/out/.clip.qorpart.mov"); when that name would pass the system's 255-byte
// limit, a short one made from a hash of the whole path (".<16 hex>.qorpart.mov").
std::filesystem::path partial_path(const std::filesystem::path& dst);
// True when `a` and `b` name one file: the same device and inode, or the same resolved path.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames tmp onto dst in one step, retried while another process holds the file (permission denied,
// busy), stopping when the batch is cancelled. Throws std::runtime_error ("cancelled", or the
// system's text) on failure; tmp then stays.
void _replace_with_retry(const RunContext& ctx, const std::filesystem::path& tmp,
                         const std::filesystem::path& dst, int tries = 40, double delay_s = 0.25);
// The file an output at `dst` is written to: `dst` itself, or, when it is a symbolic link, the file
// its links lead to (the link stays a link and that file is replaced, as StagedFile does). The
// temporary of an encode is partial_path() of this file, so that it lies on that file's own system.
std::filesystem::path placement_target(const std::filesystem::path& dst);
// The hand-over of a finished encode `tmp` onto `dst` with StagedFile's rules: a symbolic link stays
// a link and the file it leads to (placement_target) is replaced; the new file takes the mode and
// owner of the one it replaces (a new file the usual mode); renamed while another process holds the
// file, as _replace_with_retry does (`tries` times). Throws std::runtime_error on failure; tmp then
// stays.
void _place_encoded(const RunContext& ctx, const std::filesystem::path& tmp, const std::filesystem::path& dst,
                    int tries = 40);
// The retries of every hand-over: 40 tries a quarter of a second apart, stopped by the batch's cancel.
platform::RetryPolicy hand_over_retry(const RunContext& ctx, int tries = 40, double delay_s = 0.25);
// Copies src into a watched folder under a temporary beside dst ending in ".tmppart" (named by the
// shared TempNaming rule, so that it fits for any name dst may have), with its times, then renames it
// onto dst. Throws on failure, and the temporary is gone.
void _copy_into_watch(const RunContext& ctx, const std::filesystem::path& src,
                      const std::filesystem::path& dst);
// Deletes one file (never a folder); every failure is ignored.
void _safe_unlink(const std::optional<std::filesystem::path>& p);
// One comparison key per folder however it is spelled: absolute, resolved as far as it exists, no
// trailing separator. Names on this system are case-sensitive, so letter case is kept.
std::string _norm_path(const std::filesystem::path& p);

// Copies src to dst in blocks of 4 MiB with a progress message per block, through dst's temporary
// name; the finished copy keeps the source's times and permission bits. Refuses a dst that is the
// source itself before opening anything. Throws std::runtime_error ("cancelled" after a cancel) and
// leaves no partial file; an older dst stays until the copy is complete.
void _copy_with_progress(const RunContext& ctx, const std::filesystem::path& src,
                         const std::filesystem::path& dst, const FileRef& info);

// The error text of an output that would overwrite its own source.
inline constexpr std::string_view OUTPUT_IS_SOURCE = "Output is the source file itself — not overwritten";

}  // namespace qorconvert
