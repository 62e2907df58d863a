#include "qorconvert/media/sound_header.h"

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

std::optional<int> wav_bits(const ByteFile& r) {
  const auto fmt = find_chunk(r, "fmt ", false);
  if (!fmt || fmt->second < 16) return std::nullopt;
  std::array<unsigned char, 26> body{};
  const std::size_t want = fmt->second >= 26 ? 26 : 16;
  if (!r.read(fmt->first, body.data(), want)) return std::nullopt;
  int tag = le16(body.data());
  // An extensible header names its samples' kind in the first two bytes of its sub-format.
  if (tag == 0xFFFE && want == 26) tag = le16(body.data() + 24);
  if (tag != 1 && tag != 3) return std::nullopt;
  return le16(body.data() + 14);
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

std::string_view sound_header_refusal(const fs::path& path) {
  try {
    if (!AUDIO_EXTENSIONS.count(text::lower(path.extension().string()))) return {};
  } catch (const std::exception&) {
    return {};
  }
  const std::optional<int> bits = header_sample_bits(path);
  return bits && *bits == 0 ? SOUND_WITHOUT_WIDTH : std::string_view();
}

}  // namespace qorconvert
