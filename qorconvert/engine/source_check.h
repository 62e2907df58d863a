// Whether a source can be converted before an encoder is asked to, and why not in one line: a source
// that is no regular file; a sound file whose header gives samples no reading holds, or that holds no
// sound; and a still (a PNG or JPEG) judged by what ffmpeg's decoder reads. A still's encoder decodes
// the picture anew for every frame of its second, so a still it cannot read would hold it
// (command_builder makes the first failed decode end the run); what cannot be told from the file is
// asked of the decoder itself once a run of the still has failed.
//
// Threads: any worker thread; nothing here keeps state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cancel.h"
#include "qorconvert/core/records.h"

namespace qorconvert {

// How a file the batch does not convert ends: its status (STATUS_ERROR, STATUS_SKIPPED) and its note.
struct SourceRefusal {
  std::string_view status;
  std::string note;
};

// Why no route converts `src`, the source of `info`, into `fcodec` with the file's own action
// (`action`: "copy" takes a file's bytes as they are), before anything is done for it: a pipe, a
// device or a folder under a media name (NOT_A_REGULAR_FILE; a pipe would hold whatever opens it
// until a writer came, a device be read for ever); a sound file whose header gives samples that no
// reading holds (sound_header_refusal) or in which the probe read no stream of sound
// (NO_SOUND_IN_FILE), whatever the codec, where an encoder would write noise or stop on its own
// stream map; a WAV asked of a file with no sound ("No audio track — nothing to write to WAV.",
// Skipped). A file that ffmpeg cannot open at all, which shows no sound either, gets the line that
// says why (source_open_error, one ffprobe run). None when a route may take it.
std::optional<SourceRefusal> source_refusal(std::string_view ffprobe_path, const FileInfo& info,
                                            const std::filesystem::path& src, std::string_view fcodec,
                                            std::string_view action);

// A still whose picture cannot be decoded (cut short, a bad checksum, no bytes at all), and a JPEG
// of a coding process that ffmpeg's decoder lacks.
inline constexpr std::string_view STILL_UNREADABLE = "Cannot read this file: not a readable image";
inline constexpr std::string_view STILL_JPEG_PROCESS =
    "Cannot read this file: ffmpeg does not decode arithmetic-coded or hierarchical JPEGs";

// Why ffmpeg would get no picture out of the still `src` (a ".png", ".jpg" or ".jpeg" source), in one
// line: no regular file (NOT_A_REGULAR_FILE), "<name> is <w> x <h>, larger than the encoder can read"
// (past platform::ffmpeg_holds_picture: 16384 x 16384 is, 16255 x 16255 is not),
// damaged (STILL_UNREADABLE), content of another kind than its name says (STILL_UNREADABLE: the
// picture reader decodes it as its name says), a JPEG process ffmpeg lacks (STILL_JPEG_PROCESS). ""
// when it may; what this program's reader cannot tell is left to the encoder run. Never blocks on a
// pipe.
std::string still_refusal(const std::filesystem::path& src);

// After a failed run of the still `src`: the line its file shows when ffmpeg's own decoder gives not
// even its first frame ("Cannot read this file: ffmpeg cannot decode this image (iCCP with invalid
// compression!)", the decoder's reason in brackets where it gives one); "" when a frame comes out,
// and when the decoder cannot be run or does not end within a minute (nothing is refused on a guess).
// One ffmpeg run, stopped by `cancel` (may be null).
std::string still_decoder_refusal(const std::string& ffmpeg_path, const std::filesystem::path& src,
                                  const platform::CancelToken* cancel);

}  // namespace qorconvert
