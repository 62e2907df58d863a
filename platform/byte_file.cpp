/*
 * Opens a file once, records its size at that moment, and serves positioned reads from the one
 * descriptor; a failed open or check is kept as text, not thrown.
 */
#include "platform/byte_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

ByteFile::ByteFile(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could refuse it.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error_ = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error_ = "not a regular file";
  } else {
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
}

ByteFile::~ByteFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ByteFile::read(std::uint64_t at, void* out, std::size_t n) const {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of file; retrying it would loop forever.
    if (got <= 0) return false;
    p += got, at += static_cast<std::uint64_t>(got), n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace platform
