// Damaged copies of a good PNG or JPEG, as stills come to users: a checksum gone bad, a copy cut
// short, an end chunk lost, a header chunk emptied, files of 0 and 1 bytes, a colour profile that a
// decoder may refuse. Made from the good file's own bytes, so each copy differs from a readable
// picture by its one damage. Tests only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::test {

struct DamagedStill {
  std::string name;   // a file name for it, with the good file's extension
  std::string bytes;  // the damaged file
};

namespace damaged_detail {

inline std::uint32_t be32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k)
    v = (v << 8) | static_cast<unsigned char>(s[at + k]);
  return v;
}

inline std::string put_be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k)
      crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

struct Chunk {
  std::string type;
  std::size_t at = 0;      // where its length field starts
  std::uint32_t size = 0;  // of its data
};

// The chunks of a whole PNG, after its 8-byte signature.
inline std::vector<Chunk> chunks(std::string_view png) {
  std::vector<Chunk> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t size = be32(png, at);
    out.push_back({std::string(png.substr(at + 4, 4)), at, size});
    at += 12 + std::size_t{size};
  }
  return out;
}

// A zlib stream that holds `data` (under 64 KiB) in one stored block, as a PNG's compressed chunks
// take it.
inline std::string zlib_stored(std::string_view data) {
  std::uint32_t a = 1, b = 0;
  for (char c : data) {
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  const auto n = static_cast<std::uint16_t>(data.size());
  std::string out = {'\x78', '\x01', '\x01', static_cast<char>(n & 0xFF), static_cast<char>(n >> 8),
                     static_cast<char>(~n & 0xFF), static_cast<char>((~n >> 8) & 0xFF)};
  return out + std::string(data) + put_be32((b << 16) | a);
}

// `png` with a chunk of `type` and `data` put right after its header chunk.
inline std::string with_chunk(std::string_view png, const std::string& type, const std::string& data) {
  const std::size_t after_header = 8 + 12 + be32(png, 8);
  return std::string(png.substr(0, after_header)) + put_be32(static_cast<std::uint32_t>(data.size())) + type +
         data + put_be32(crc32(type + data)) + std::string(png.substr(after_header));
}

}  // namespace damaged_detail

// The damages of one good PNG: a bad checksum on its first image-data chunk, the file ending halfway
// into that chunk, the end chunk missing, a header chunk of zero length (with a right checksum), the
// first half of the file, its first byte, and nothing.
inline std::vector<DamagedStill> damaged_pngs(std::string_view good) {
  using namespace damaged_detail;
  std::vector<DamagedStill> out;
  const std::string g(good);
  bool first_data = true;
  for (const Chunk& c : chunks(good)) {
    const std::size_t data = c.at + 8;
    if (c.type == "IHDR")
      out.push_back({"zero_header.png", g.substr(0, c.at) + put_be32(0) + "IHDR" + put_be32(crc32("IHDR")) +
                                            g.substr(data + c.size + 4)});
    if (c.type == "IDAT" && std::exchange(first_data, false)) {
      std::string bad = g;
      bad[data + c.size] = static_cast<char>(bad[data + c.size] ^ 0x5A);
      out.push_back({"bad_crc.png", bad});
      out.push_back({"cut_in_idat.png", g.substr(0, data + c.size / 2)});
    }
    if (c.type == "IEND") out.push_back({"no_iend.png", g.substr(0, c.at)});
  }
  out.push_back({"half.png", g.substr(0, g.size() / 2)});
  out.push_back({"one_byte.png", g.substr(0, 1)});
  out.push_back({"empty.png", ""});
  return out;
}

// Copies of one good PNG with a colour profile chunk (iCCP) that is not as the format has it, as
// editors and converters leave them; libpng passes over such a chunk and reads the picture whole, as
// the Python imaging library does. ffmpeg 5.1's PNG decoder refuses the first three outright: a
// compression method other than zlib's, compressed data that is no zlib stream, a name past 79
// bytes. The others: an empty profile, and a chunk that ends after its method.
inline std::vector<DamagedStill> bad_profile_pngs(std::string_view good) {
  using namespace damaged_detail;
  const std::string profile(200, 'p');
  return {{"profile_bad_method.png", with_chunk(good, "iCCP", std::string("icc\0\1", 5) + zlib_stored(profile))},
          {"profile_not_zlib.png", with_chunk(good, "iCCP", std::string("icc\0\0", 5) + "not a zlib stream")},
          {"profile_long_name.png",
           with_chunk(good, "iCCP", std::string(90, 'n') + std::string("\0\0", 2) + zlib_stored(profile))},
          {"profile_empty.png", with_chunk(good, "iCCP", std::string("icc\0\0", 5) + zlib_stored(""))},
          {"profile_cut_after_method.png", with_chunk(good, "iCCP", std::string("icc\0\0", 5))}};
}

// The damages of one good JPEG: the file cut at a third and at two thirds (inside its picture
// data), its first byte, and nothing.
inline std::vector<DamagedStill> damaged_jpegs(std::string_view good) {
  const std::string g(good);
  return {{"third.jpg", g.substr(0, g.size() / 3)},
          {"two_thirds.jpg", g.substr(0, g.size() * 2 / 3)},
          {"one_byte.jpg", g.substr(0, 1)},
          {"empty.jpg", ""}};
}

// Pictures under a still's name that are not what the name says, as downloads and renames leave
// them: each of `others` (a kind's name and a whole file of it: a GIF, a TIFF, a WebP) whole and cut
// in half, as ".png" and as ".jpg", and a whole PNG and JPEG each under the other's name.
inline std::vector<DamagedStill> misnamed_stills(const std::vector<std::pair<std::string, std::string>>& others,
                                                 std::string_view png, std::string_view jpeg) {
  std::vector<DamagedStill> out;
  for (const auto& [kind, bytes] : others)
    for (const char* ext : {".png", ".jpg"}) {
      out.push_back({kind + "_whole" + ext, bytes});
      out.push_back({kind + "_half" + ext, bytes.substr(0, bytes.size() / 2)});
    }
  out.push_back({"png_as.jpg", std::string(png)});
  out.push_back({"jpeg_as.png", std::string(jpeg)});
  return out;
}

}  // namespace qor::test
