// What a sound file's own header says of its samples, read straight from its chunks: ffmpeg's reading
// of a header that gives 0 bits a sample is a guess (8-bit samples for an AIFF), and it decodes the
// data as noise of that width, which ffprobe then reports as the stream's width.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qorconvert {

// A sound file (a suffix of AUDIO_EXTENSIONS) in which the probe found no stream of sound, and one
// whose header gives its samples no width.
inline constexpr std::string_view NO_SOUND_IN_FILE = "The file holds no sound to convert";
inline constexpr std::string_view SOUND_WITHOUT_WIDTH = "Cannot read this file: its header gives 0 bits per sample";

// The bits a sample that the header of an uncompressed sound file gives: an AIFF's COMM chunk
// (sampleSize), an AIFC's when its compression type stores plain samples ("NONE", "sowt", "twos",
// "raw ", "in24", "in32", "fl32", "fl64"), a WAV's "fmt " chunk (wBitsPerSample) for integer and float
// samples, plain or in an extensible header. None for any other file, a compressed one, or one whose
// chunks cannot be followed to that field. Reads the chunk headers and that field alone, and never
// more chunks than a bound: safe on a cut or damaged file. Never throws.
std::optional<int> header_sample_bits(const std::filesystem::path& path);

// Why the sound of the sound file `path` cannot be converted, in one line: SOUND_WITHOUT_WIDTH when
// its header gives 0 bits a sample; "" otherwise, and for a file that is no sound file by its suffix.
std::string_view sound_header_refusal(const std::filesystem::path& path);

}  // namespace qorconvert
