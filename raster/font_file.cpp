#include "raster/font_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace raster {

namespace {

// FreeType reads many fields a few bytes at a time (a table's directory, a glyph's metrics two bytes
// apiece): those come from the last two blocks read, so a face costs few reads and 8 KiB. The blocks
// belong to the face's stream, which FreeType uses from one thread at a time as it does the face.
constexpr unsigned long kBlock = 4096;

struct Block {
  unsigned long start = 0;
  unsigned long size = 0;  // 0: nothing read yet
  unsigned char bytes[kBlock];
};

struct FileStream {
  FT_StreamRec rec{};
  int fd = -1;
  Block blocks[2];
  int older = 0;  // the block to read into next
};

// Reads `count` bytes at `offset` of the file; fewer at its end or on an error.
unsigned long read_file(int fd, unsigned long offset, unsigned char* buffer, unsigned long count) {
  unsigned long done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<unsigned long>(n);
  }
  return done;
}

unsigned long read_stream(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
  auto* fs = static_cast<FileStream*>(stream->descriptor.pointer);
  if (count == 0) return offset <= stream->size ? 0 : 1;  // a seek: 0 when it lies within the file
  const unsigned long start = offset / kBlock * kBlock;
  if (offset + count > start + kBlock) return read_file(fs->fd, offset, buffer, count);
  Block* b = nullptr;
  for (Block& held : fs->blocks)
    if (held.size > 0 && held.start == start) b = &held;
  if (!b) {
    b = &fs->blocks[fs->older];
    b->size = read_file(fs->fd, start, b->bytes, kBlock);
    b->start = start;
    if (b->size == 0) return 0;
  }
  fs->older = b == &fs->blocks[0] ? 1 : 0;
  const unsigned long have = b->size > offset - start ? std::min(count, b->size - (offset - start)) : 0;
  std::memcpy(buffer, b->bytes + (offset - start), have);
  return have;
}

void close_stream(FT_Stream stream) {
  auto* fs = static_cast<FileStream*>(stream->descriptor.pointer);
  ::close(fs->fd);
  delete fs;
}

}  // namespace

FT_Error open_font_file(FT_Library library, const char* path, FT_Long index, FT_Face* face) {
  // FreeType answers these before it takes the stream, which would then never be closed.
  if (!library) return FT_Err_Invalid_Library_Handle;
  if (!path || (!face && index >= 0)) return FT_Err_Invalid_Argument;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FT_Err_Cannot_Open_Resource;
  // A library that closed a standard stream leaves its number free, and a face held there would be
  // read, written or closed as that stream: the face keeps a number of 3 or above.
  if (fd < 3) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (high < 0) return FT_Err_Cannot_Open_Resource;
    fd = high;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return FT_Err_Cannot_Open_Stream;
  }
  auto* fs = new FileStream;
  fs->fd = fd;
  fs->rec.size = static_cast<unsigned long>(st.st_size);
  fs->rec.descriptor.pointer = fs;
  fs->rec.read = read_stream;
  fs->rec.close = close_stream;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &fs->rec;
  // FreeType closes the stream when the face goes, or at once when the face does not open.
  return FT_Open_Face(library, &args, index, face);
}

}  // namespace raster
