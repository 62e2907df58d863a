#include "qorconvert/media/sound_header.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "qorconvert/core/definitions.h"
#include "text/case.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

// More chunks than any sound file holds before its format chunk: a file of tiny chunks ends the walk.
constexpr int MAX_CHUNKS = 4096;

struct Reader {
  std::ifstream in;
  std::uint64_t size = 0;

  bool read(std::uint64_t at, char* into, std::size_t n) {
    if (at > size || n > size - at) return false;
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(in.read(into, static_cast<std::streamsize>(n)));
  }
};

std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{u[0]} << 24 | std::uint32_t{u[1]} << 16 | std::uint32_t{u[2]} << 8 | u[3];
}
std::uint32_t le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{u[3]} << 24 | std::uint32_t{u[2]} << 16 | std::uint32_t{u[1]} << 8 | u[0];
}
int be16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return u[0] << 8 | u[1];
}
int le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return u[1] << 8 | u[0];
}

// The offset and size of the first chunk named `id` after the 12-byte form header; both chunk forms
// pad a chunk of odd size to an even one.
std::optional<std::pair<std::uint64_t, std::uint32_t>> find_chunk(Reader& r, std::string_view id, bool big_endian) {
  std::uint64_t at = 12;
  for (int n = 0; n < MAX_CHUNKS; ++n) {
    std::array<char, 8> head{};
    if (!r.read(at, head.data(), head.size())) return std::nullopt;
    const std::uint32_t len = big_endian ? be32(head.data() + 4) : le32(head.data() + 4);
    if (std::string_view(head.data(), 4) == id) return std::pair(at + 8, len);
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

std::optional<int> aiff_bits(Reader& r, bool aifc) {
  const auto comm = find_chunk(r, "COMM", true);
  std::array<char, 22> body{};
  const std::size_t want = aifc ? 22 : 18;
  if (!comm || comm->second < want || !r.read(comm->first, body.data(), want)) return std::nullopt;
  if (aifc && !plain_aifc_samples(std::string_view(body.data() + 18, 4))) return std::nullopt;
  return be16(body.data() + 6);
}

std::optional<int> wav_bits(Reader& r) {
  const auto fmt = find_chunk(r, "fmt ", false);
  if (!fmt || fmt->second < 16) return std::nullopt;
  std::array<char, 26> body{};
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
  try {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
    Reader r{std::ifstream(path, std::ios::binary), fs::file_size(path, ec)};
    if (ec || !r.in) return std::nullopt;
    std::array<char, 12> form{};
    if (!r.read(0, form.data(), form.size())) return std::nullopt;
    const std::string_view outer(form.data(), 4), kind(form.data() + 8, 4);
    if (outer == "FORM" && (kind == "AIFF" || kind == "AIFC")) return aiff_bits(r, kind == "AIFC");
    if ((outer == "RIFF" || outer == "RF64") && kind == "WAVE") return wav_bits(r);
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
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
