// What a finished encoder run says of the output it wrote, and the texts a failed file shows: the
// shared rule for an encoder's end (platform/encoder_end.h) applied to the converter's runs, the
// encoder's own progress report for an output that holds nothing, and the report against the probed
// source for one that ends early. No process is started: everything is read from the run's report,
// its error lines and the file's header.
//
// Threads: any worker thread; nothing here keeps state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/encoder_end.h"
#include "qorconvert/engine/encoder_runner.h"

namespace qorconvert {

// The encoder's words as a failed file shows them: ffmpeg's "[name @ 0x...] " context taken off
// every line, and the hidden temporary the run wrote named as the output it stands for.
std::string failed_run_text(std::string_view err, const std::filesystem::path& tmp,
                            const std::filesystem::path& out);

// "Cannot write <out>: the disk is full (No space left on device)", or "Cannot write <out>: <why>",
// for a system error number (a copy's write), as finished_run_error says it of an encoder's write.
std::string write_failure_text(const std::filesystem::path& out, int err);
// Whether `text` is one of those (or the encoder's own "cannot open the output" made into one).
bool is_write_failure(std::string_view text);

// Why a run for a sound gave nothing to put in place: the sound decodes to nothing (the encoder
// stopped on its empty stream; command_builder asks it to, for a WAV and for a sound file's picture).
inline constexpr std::string_view NO_SOUND_OUTPUT = "The sound decodes to nothing — nothing was converted";

// Why a run that wrote `tmp` (the temporary of `out`) gave no output to put in place; "" when it did.
// A write error the encoder printed (whatever its exit code), a full disk, or a container that was
// never finished names `out` and its cause; any other failed exit gives the encoder's words
// (failed_run_text); a cancel or a time-out gives the run's own text. For a run that read the
// encoder's progress report (`tracked`), an output the report says holds neither a frame nor a
// moment of sound is EMPTY_OUTPUT; a run that stopped on an empty stream of sound, NO_SOUND_OUTPUT.
std::string finished_run_error(const EncoderRunResult& r, bool tracked, const std::filesystem::path& tmp,
                               const std::filesystem::path& out);

// How much a conversion of the source should give: its length, and frames for an output with
// pictures; none when the probe did not say enough to tell.
struct ExpectedLength {
  std::optional<long long> frames;
  std::optional<double> seconds;
  bool sound_only = false;  // a sound file: judged by its length alone
};
// From the file's probed length and rate and its own trim, speed and frame rate; `times` counts the
// passes of the clip in the output (2 for a ping-pong made in one pass). Pictures are expected of a
// source with a video stream into any codec but WAV; sound alone of a sound file.
ExpectedLength expected_length(const FileInfo& info, const FileOverrides& ov, std::string_view codec,
                               int times = 1);
// "48 of 90 frames: the source ends early" when the report shows clearly less than expected (under
// nine tenths, and three frames or a tenth of a second short at least); "" otherwise. Pictures are
// short only when the output's time is short too: a source whose sound runs on past its last frame
// (a container length longer than its video's) gave all the frames it had.
std::string short_output_text(const ExpectedLength& want, const EncoderProgress& got);

// Whether the source of `info` (probed, with its own settings; its record's codec in
// `_recorded_codec`) still ends early: a conversion of it as far as ffprobe can read it
// (readable_length) would be short by short_output_text's rule. A record whose output was marked
// short asks this at a Scan. True, as the mark says, when it cannot tell (no ffprobe, a source the
// probe gave no length, a run past its time). Runs one ffprobe over the whole stream; any thread.
bool source_ends_early(std::string_view ffprobe_path, const FileInfo& info);

}  // namespace qorconvert
