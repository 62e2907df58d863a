#include "qorconvert/media/sound_header.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "platform/byte_file.h"
#include "qorconvert/core/definitions.h"
#include "text/case.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

using platform::be16;
using platform::be32;
using platform::ByteFile;
using platform::le16;
using platform::le32;

// More chunks than any sound file holds before its format chunk: a file of tiny chunks ends the walk.
constexpr int MAX_CHUNKS = 4096;

// The offset and size of the first chunk named `id` after the 12-byte form header; both chunk forms
// pad a chunk of odd size to an even one.
std::optional<std::pair<std::uint64_t, std::uint32_t>> find_chunk(const ByteFile& r, std::string_view id, bool big_endian) {
  std::uint64_t at = 12;
  for (int n = 0; n < MAX_CHUNKS; ++n) {
    std::array<unsigned char, 8> head{};
    if (!r.read(at, head.data(), head.size())) return std::nullopt;
    const std::uint32_t len = big_endian ? be32(head.data() + 4) : le32(head.data() + 4);
    if (std::string_view(reinterpret_cast<const char*>(head.data()), 4) == id) return std::pair(at + 8, len);
    at += 8 + std::uint64_t{len} + (len & 1);
  }
  return std::nullopt;
}

bool plain_aifc_samples(std::string_view type) {
  const std::string lowered = text::lower(type);
  for (std::string_view plain : {"none", "sowt", "twos", "raw ", "in24", "in32", "fl32", "fl64"})
    if (lowered == plain) return true;
  return false;
}

std::optional<int> aiff_bits(const ByteFile& r, bool aifc) {
  const auto comm = find_chunk(r, "COMM", true);
  std::array<unsigned char, 22> body{};
  const std::size_t want = aifc ? 22 : 18;
  if (!comm || comm->second < want || !r.read(comm->first, body.data(), want)) return std::nullopt;
  if (aifc && !plain_aifc_samples(std::string_view(reinterpret_cast<const char*>(body.data()) + 18, 4))) return std::nullopt;
  return be16(body.data() + 6);
}

// What a WAV's "fmt " chunk says of its samples, in ffmpeg's terms.
struct WavFmt {
  int tag = 0;  // the format tag; an extensible header's is its sub-format's (0 for one of no known kind)
  bool extensible = false;  // a whole extensible header, with its valid bits and sub-format
  int channels = 0, block_align = 0, bits = 0;
  int width = 0;  // the bits ffmpeg reads a sample by: an extensible header's valid bits, unless 0
};

// The twelve bytes after the format tag in the sub-format of an extensible header of plain samples.
constexpr std::array<unsigned char, 12> SUBFORMAT_BASE = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                          0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

std::optional<WavFmt> wav_fmt(const ByteFile& r, bool sub_tag_only) {
  const auto fmt = find_chunk(r, "fmt ", false);
  if (!fmt || fmt->second < 16 || fmt->first >= r.size()) return std::nullopt;
  std::array<unsigned char, 40> body{};
  const std::size_t want = std::min<std::uint64_t>({fmt->second, body.size(), r.size() - fmt->first});
  if (want < 16 || !r.read(fmt->first, body.data(), want)) return std::nullopt;
  WavFmt f;
  f.tag = le16(body.data());
  f.channels = le16(body.data() + 2);
  f.block_align = le16(body.data() + 12);
  f.bits = f.width = le16(body.data() + 14);
  if (f.tag != 0xFFFE) return f;
  // An extensible header names its samples' kind in the first two bytes of its sub-format.
  if (sub_tag_only) {
    if (want >= 26) f.tag = le16(body.data() + 24);
    return f;
  }
  // ffmpeg reads the rest of an extensible header only when its extra bytes hold all of it.
  if (want < 40 || le16(body.data() + 16) < 22) return f;
  f.extensible = true;
  if (const int valid = le16(body.data() + 18)) f.width = valid;
  const bool plain = le16(body.data() + 26) == 0 &&
                     std::equal(SUBFORMAT_BASE.begin(), SUBFORMAT_BASE.end(), body.begin() + 28);
  f.tag = plain ? le16(body.data() + 24) : 0;
  return f;
}

std::optional<int> wav_bits(const ByteFile& r) {
  const std::optional<WavFmt> f = wav_fmt(r, true);
  if (!f || (f->tag != 1 && f->tag != 3)) return std::nullopt;
  return f->bits;
}

std::string header_gives(int bits, std::string_view rest) {
  return "Cannot read this file: its header gives " + std::to_string(bits) + std::string(rest);
}

// The decoder of samples of `bytes` bytes, "" for a width that none takes.
std::string_view pcm_decoder(bool floating, int bytes) {
  if (floating) return bytes == 4 ? "pcm_f32le" : bytes == 8 ? "pcm_f64le" : "";
  static constexpr std::string_view ints[] = {"", "pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le"};
  return bytes >= 1 && bytes <= 4 ? ints[bytes] : bytes == 8 ? "pcm_s64le" : "";
}

// What the converter makes of a WAV's samples: a reading of its own where ffmpeg's misreads them, or
// why they cannot be read; neither where ffmpeg reads them as they are.
struct WavVerdict {
  std::string refusal;
  std::optional<WavSampleReading> reading;
};

WavVerdict judge(const WavFmt& f) {
  if ((f.tag != 1 && f.tag != 3) || f.width == 0) return {};
  const bool floating = f.tag == 3;
  const int bytes = (f.width + 7) / 8;  // what ffmpeg reads a sample by
  const bool ffmpeg_decodes =
      floating ? f.width == 32 || f.width == 64 : f.width <= 64 && !pcm_decoder(false, bytes).empty();
  const std::string no_decoder =
      header_gives(f.width, floating ? " bits per floating-point sample" : " bits per sample");
  const bool blocks = f.channels > 0 && f.block_align > 0 && f.block_align % f.channels == 0;
  if (!f.extensible || !blocks) {
    if (!ffmpeg_decodes) return {no_decoder, {}};
    // A plain header's samples are as wide as their bits make them, as Python's wave module and ffmpeg
    // read them; but 24 bits in 4 bytes ffmpeg reads as floats, and they may as well be integers.
    if (!f.extensible && !floating && f.width == 24 && f.block_align == 4 * f.channels)
      return {std::string(SOUND_INTEGER_OR_FLOAT), {}};
    return {};
  }
  const int container = f.block_align / f.channels;
  const std::string_view decoder = pcm_decoder(floating, container);
  if (f.width > 8 * container || (decoder.empty() && container != bytes))
    return {header_gives(f.width, " bits per sample in " + std::to_string(container) + "-byte samples"), {}};
  if (decoder.empty()) return {no_decoder, {}};
  if (container == bytes && ffmpeg_decodes) return {};
  // The valid bits stand at the top of their container: the narrowest integer that holds them keeps
  // them all.
  const int keep_bytes = floating ? container : bytes <= 4 ? bytes : 8;
  return {"", WavSampleReading{decoder, pcm_decoder(floating, keep_bytes)}};
}

std::optional<WavVerdict> wav_verdict(const fs::path& path) {
  const ByteFile r(path);
  std::array<char, 12> form{};
  if (!r.error().empty() || !r.read(0, form.data(), form.size())) return std::nullopt;
  const std::string_view outer(form.data(), 4), kind(form.data() + 8, 4);
  if ((outer != "RIFF" && outer != "RF64") || kind != "WAVE") return std::nullopt;
  const std::optional<WavFmt> f = wav_fmt(r, false);
  if (!f) return std::nullopt;
  return judge(*f);
}

}  // namespace

std::optional<int> header_sample_bits(const fs::path& path) {
  const ByteFile r(path);
  std::array<char, 12> form{};
  if (!r.error().empty() || !r.read(0, form.data(), form.size())) return std::nullopt;
  const std::string_view outer(form.data(), 4), kind(form.data() + 8, 4);
  if (outer == "FORM" && (kind == "AIFF" || kind == "AIFC")) return aiff_bits(r, kind == "AIFC");
  if ((outer == "RIFF" || outer == "RF64") && kind == "WAVE") return wav_bits(r);
  return std::nullopt;
}

std::optional<WavSampleReading> wav_sample_reading(const fs::path& path) {
  try {
    const std::optional<WavVerdict> v = wav_verdict(path);
    return v ? v->reading : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string sound_header_refusal(const fs::path& path) {
  try {
    if (!AUDIO_EXTENSIONS.count(text::lower(path.extension().string()))) return {};
    const std::optional<int> bits = header_sample_bits(path);
    if (bits && *bits == 0) return std::string(SOUND_WITHOUT_WIDTH);
    const std::optional<WavVerdict> v = wav_verdict(path);
    return v ? v->refusal : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qorconvert
