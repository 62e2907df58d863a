// What a sound file's own header says of its samples, read straight from its chunks: ffmpeg's reading
// of a header that gives 0 bits a sample is a guess (8-bit samples for an AIFF), and it decodes the
// data as noise of that width, which ffprobe then reports as the stream's width. Of a WAV's header,
// ffmpeg takes the width of a sample from its bits alone, never from the block each sample frame
// fills: samples of an extensible header whose valid bits are fewer than their container's (24 in
// 32) come out as noise or silence, and 24 bits in 4-byte samples are taken for floats.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qorconvert {

// A sound file (a suffix of AUDIO_EXTENSIONS) in which the probe found no stream of sound, and one
// whose header gives its samples no width.
inline constexpr std::string_view NO_SOUND_IN_FILE = "The file holds no sound to convert";
inline constexpr std::string_view SOUND_WITHOUT_WIDTH = "Cannot read this file: its header gives 0 bits per sample";
// A WAV's plain header of 24 bits in samples of 4 bytes: its writers fill such samples with integers
// in their low three bytes (ALSA's recorder), with floating-point numbers (Cool Edit's "24.0" floats)
// or with 3-byte samples under a wrong block size, and nothing in the header tells which.
inline constexpr std::string_view SOUND_INTEGER_OR_FLOAT =
    "Cannot read this file: its header gives 24 bits per sample in 4-byte samples, "
    "which may be integers or floats";

// The bits a sample that the header of an uncompressed sound file gives: an AIFF's COMM chunk
// (sampleSize), an AIFC's when its compression type stores plain samples ("NONE", "sowt", "twos",
// "raw ", "in24", "in32", "fl32", "fl64"), a WAV's "fmt " chunk (wBitsPerSample) for integer and float
// samples, plain or in an extensible header. None for any other file, a compressed one, or one whose
// chunks cannot be followed to that field. Reads the chunk headers and that field alone, and never
// more chunks than a bound: safe on a cut or damaged file. Never throws.
std::optional<int> header_sample_bits(const std::filesystem::path& path);

// How ffmpeg is to read a WAV whose samples its own reading of the header gets wrong: an extensible
// header's samples (integer or float) as words of the width of their block, the valid bits at the
// top as that header lays them out, so a 24-bit sample in 32 is the 32-bit word whose low 8 bits are
// 0.
struct WavSampleReading {
  std::string_view decoder;  // the PCM decoder given before the input: "pcm_s32le", "pcm_f32le"...
  // The PCM encoder of a WAV output that keeps the samples at their own width: the narrowest that
  // holds their valid bits ("pcm_s24le" for 24 in 32), the container's own for floats.
  std::string_view keep_encoder;
};
// The reading of the WAV `path` (by its content, whatever its name) where ffmpeg's own misreads its
// samples; none where ffmpeg reads them as they are, where they cannot be read at all
// (sound_header_refusal says why), and for any file that is no WAV. Never throws.
std::optional<WavSampleReading> wav_sample_reading(const std::filesystem::path& path);

// Why the sound of the sound file `path` cannot be converted, in one line: SOUND_WITHOUT_WIDTH when
// its header gives 0 bits a sample. Of a WAV: "Cannot read this file: its header gives 100 bits per
// sample" for a width that no decoder takes (integers of 33 to 56 bits or above 64, floats other than
// 32 and 64), SOUND_INTEGER_OR_FLOAT, and "... gives 24 bits per sample in 2-byte samples" for valid
// bits that their container cannot hold or a container no decoder takes. "" otherwise (a file that
// wav_sample_reading reads included), and for a file that is no sound file by its suffix.
std::string sound_header_refusal(const std::filesystem::path& path);

}  // namespace qorconvert
