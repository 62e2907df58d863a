// One file's conversion in a batch, as a short list of named steps: the codec and alpha route it
// takes, the refusals before any route (source_check.h), an output that stays, the copy routes, a
// Media Encoder decode of a NotchLC source, the still refusals, the notes of its outcome, and the
// route that converts it (the Media Encoder hand-offs, a key matte alone, a reversal in one pass or
// two, the plain encode), each reporting the file itself; with the key matte written beside an
// output.
//
// Threads: a batch worker; the settings and the file come as a snapshot (BatchContext, BatchItem), so
// nothing here reads Tk or a record's overrides while the UI may change them (see batch.h).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "qorconvert/engine/command_builder.h"
#include "qorconvert/engine/encoder_runner.h"
#include "qorconvert/engine/output_files.h"
#include "qorconvert/engine/source_check.h"

namespace qorconvert {

class SourceAudioCodecs;

// One file of a batch as the UI thread froze it when the batch started.
struct BatchItem {
  FileRef info;
  FileOverrides ov;                // the file's own settings at the start
  std::filesystem::path out_path;  // where its conversion writes (or its copy, in copy-only mode)
  bool force = false;              // the record's _force at the start: what exists is replaced on purpose
  bool recorded = false;           // the output record names out_path as this file's output already
};

// The Media Encoder hand-offs, filled in by the watch-folder pipeline; an empty route fails the file
// with MEDIA_ENCODER_MISSING. Each route reports its file itself.
struct AmeRoutes {
  // The decoded file of a NotchLC source, or none when the route has reported the file.
  std::function<std::optional<std::filesystem::path>(const BatchItem&, const std::filesystem::path& src)>
      decode_notchlc;
  std::function<bool(std::string_view id)> custom_exists;
  std::function<void(const BatchItem&, const std::filesystem::path& src, const std::filesystem::path& out,
                     double duration, bool has_alpha, std::string_view id)>
      encode_custom;
  // companion: a key matte beside the file's own output, which stays the file's recorded output.
  std::function<void(const BatchItem&, const std::filesystem::path& src, const std::filesystem::path& out,
                     double duration, bool has_alpha, bool as_key, bool companion)>
      encode_notchlc;
  std::function<void(const BatchItem&, const std::filesystem::path& src, const std::filesystem::path& out,
                     double duration, bool has_alpha)>
      encode_dxv_alpha;
  std::function<void()> sweep_leftovers;
};
inline constexpr std::string_view MEDIA_ENCODER_MISSING =
    "Adobe Media Encoder is not available on this system.";

struct BatchContext {
  ConvertSettings settings;
  RunContext run;  // its semaphore is set by _convert_thread for the batch's life
  AmeRoutes ame;
  // _norm_path of every source of the list and every listed file's output at the start: files that a
  // key matte must never land on. None when the caller gave none.
  std::shared_ptr<const std::set<std::string>> taken;
  // Set by _convert_thread when some record lacks its audio codec; none: the builder asks ffprobe.
  std::shared_ptr<SourceAudioCodecs> source_audio;
  // Puts a file's own finished encode in place and writes the file's entry into the output record
  // in the same step, with why the output ends early (`short_mark`, "" for a whole one); runs on the
  // worker. `place(true)` renames the encode onto `out` with one try, `place(false)` with the
  // retries of a hand-over; each throws when the output is not in place. It puts the output in place
  // (or lets the last failure through). Empty: the output is only put in place.
  std::function<void(const FileRef&, const std::filesystem::path& out, const std::string& short_mark,
                     const std::function<void(bool once)>& place)>
      place_output;
};

// What a worker posts for `info`: its status and note; its end with what it wrote (`output`, and
// `key`, the key matte written beside it, if any).
void post_file_status(const BatchContext& ctx, const FileRef& info, std::string_view status, std::string note);
void post_file_done(const BatchContext& ctx, const FileRef& info, std::string note,
                    const std::filesystem::path& output, std::optional<std::filesystem::path> key = std::nullopt,
                    bool key_refused = false);

// Converts one file and reports its outcome; throws only for failures it does not handle itself.
void _convert_one(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
                  std::string_view dxv_alpha_mode);
// The key matte beside a finished output ("<stem>_key<ext>"), in the output's direction; written
// under a temporary name. Empty when it was made, else the note to add to the file's Done.
std::string _write_extra_key(const BatchContext& ctx, const BatchItem& item, const std::filesystem::path& src,
                             const std::filesystem::path& out_path, std::string_view fcodec, double duration);
std::filesystem::path key_companion_path(const std::filesystem::path& out_path);
// Why a key matte may not be written at `key_path`: it is the source, a source or an output of the
// list (ctx.taken), or an existing file that the batch does not replace on purpose. Empty when it may.
std::string key_matte_refusal(const BatchContext& ctx, const BatchItem& item,
                              const std::filesystem::path& key_path);

}  // namespace qorconvert
