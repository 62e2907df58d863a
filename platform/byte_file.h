#pragma once
// A file read for its headers and box or chunk sizes with positioned reads: bounded by the file's
// size, never blocking on a pipe, never reading past its end. With the byte orders the headers of
// media files use.

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

class ByteFile {
 public:
  explicit ByteFile(const std::filesystem::path& path);
  ~ByteFile();
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;

  // Why the file cannot be read (empty when it can): not there, not a regular file, ...
  const std::string& error() const { return error_; }
  std::uint64_t size() const { return size_; }
  // Exactly `n` bytes at `at`, or false.
  bool read(std::uint64_t at, void* out, std::size_t n) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string error_;
};

inline std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint32_t le32(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
inline int be16(const unsigned char* p) { return p[0] << 8 | p[1]; }
inline int le16(const unsigned char* p) { return p[1] << 8 | p[0]; }

}  // namespace platform
