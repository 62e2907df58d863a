// Reading how an encoder run ended: one rule for every tool that runs ffmpeg and puts its output in
// place.
//
// An exit code of 0 is not enough. ffmpeg 5.1 prints "Error writing trailer of <file>: No space left
// on device" and "Error closing file <file>: ..." when the last write of a container fails (a full
// disk, a quota, a removed drive), and still exits 0; what it leaves is a file without its index
// (an MP4 without its moov box, a WAV whose sizes were never written). So a run counts as finished
// only when it exited 0, printed no such line, and the file it wrote reads back as finished where
// its kind can be told from its header.
//
// Threads: any thread; nothing here keeps state. Nothing throws.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The first line of an encoder's standard error that says its output was not written whole
// ("Error writing trailer of ...", "Error closing file ...", "av_interleaved_write_frame(): ..."),
// without its end of line; "" when there is none.
std::string encoder_write_error(std::string_view err_text);

// Why `path`, which an encoder says it finished, is not a whole file of its kind, as a clause ("it
// has no index (moov box): the container was never finished", "it ends inside its last box"); ""
// when it reads back whole, and when its kind is not one told here (the kind is read from the
// content, not the name: ISO media MP4/MOV, Matroska/WebM, RIFF WAV/AVI, RF64 WAV, PNG, JPEG). Reads the
// file's boxes and chunk sizes only, never its media. A WAV past 4 GiB is whole as RF64 (its sizes in
// the ds64 chunk) and as RIFF whose 32-bit size is left full because it cannot hold the length. A
// file that cannot be opened gives "it cannot be read back (<reason>)"; an empty file gives "it is
// empty".
std::string unfinished_output(const std::filesystem::path& path);

// How one run ended.
struct EncoderEnd {
  // Which test of the rule the run failed: the first that failed, in the rule's order. A write error
  // comes first because ffmpeg ends either way after one (exit code 0 or not), so a caller that
  // names its output's failure by it need not ask the exit code.
  enum class Cause {
    none,               // the run finished its output whole
    write_error,        // it printed a line saying its output was not written whole, whatever its exit code
    exit_code,          // it exited with a code other than 0 and printed no such line
    unfinished_output,  // it exited 0, printed no such line, and its output does not read back whole
  };
  bool ok = false;  // cause is none
  Cause cause = Cause::none;
  // The line of the encoder's standard error that showed the failure, ffmpeg's "[name @ 0x...] "
  // context taken off: for a write error its line ("Error writing trailer of <file>: No space left on
  // device"); for a bad exit the first line that names a full disk, else its last error line
  // (last_error_line; "" when it printed none). "" when ok, and for an unfinished output (its file
  // showed it, not a line).
  std::string line;
  // A run that failed: the clause a message gives after the output's name. For a write error that is
  // its cause alone ("No space left on device"), for an unfinished file the clause of
  // unfinished_output, for a bad exit on a full disk the kernel's words for it, for any other bad
  // exit the encoder's last error line (or "the encoder exited with code N" when it printed none).
  // "" when ok.
  std::string reason;
  // The disk (or the user's quota) was full, told by a write error's line or by a bad exit's words:
  // callers say so in words of their own.
  bool disk_full = false;
};

// The whole rule: a run is ok when its standard error holds no write error, it exited 0 and `output`
// (when not empty) reads back whole; each test failed gives its Cause. `output` is the file the run
// wrote (its temporary, before it is put in place); a caller whose run exited badly may pass "" (a
// failed exit leaves nothing to read back).
EncoderEnd read_encoder_end(int exit_code, std::string_view err_text, const std::filesystem::path& output);

// The kernel's words for a full disk or quota that `text` holds ("No space left on device", "Disk
// quota exceeded"), or "" when it names neither: how a write error of any writer tells a full disk.
std::string_view full_disk_cause(std::string_view text);

// The last line of `err_text` that is not blank and is not ffmpeg's closing "Conversion failed!",
// with ffmpeg's "[name @ 0x...] " context prefix taken off; "" when there is none.
std::string last_error_line(std::string_view err_text);

// `line` with ffmpeg's leading "[name @ 0x55d1...] " context (the component and the address of its
// state, which mean nothing to a user) taken off; the line as it is when it has none.
std::string drop_ffmpeg_context(std::string_view line);

}  // namespace platform
