#include "platform/encoder_end.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/byte_file.h"

namespace platform {

namespace {

constexpr std::string_view kWriteErrors[] = {
    "Error writing trailer of ",
    "Error closing file ",
    "av_interleaved_write_frame(): ",
};

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// The cause ffmpeg prints after the last ": " of a write error line.
std::string cause_of(std::string_view line) {
  const std::size_t at = line.rfind(": ");
  return std::string(at == std::string_view::npos ? line : line.substr(at + 2));
}

constexpr std::string_view kFullDisk[] = {"No space left on device", "Disk quota exceeded"};

bool names_full_disk(std::string_view text) {
  return !full_disk_cause(text).empty();
}

std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

bool is_iso_box_type(const unsigned char* t) {
  for (const char* known : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"})
    if (std::memcmp(t, known, 4) == 0) return true;
  return false;
}

// ISO media (MP4, MOV, M4A): the top-level boxes tile the file and one of them is the index.
std::string iso_media(const ByteFile& r) {
  bool index = false;
  std::uint64_t at = 0;
  for (int boxes = 0; at < r.size(); ++boxes) {
    if (boxes > 1000000) return "its boxes cannot be walked";
    unsigned char head[16];
    if (r.size() - at < 8 || !r.read(at, head, 8)) return "it ends inside its last box";
    std::uint64_t size = be32(head);
    if (std::memcmp(head + 4, "moov", 4) == 0) index = true;
    if (size == 1) {
      if (r.size() - at < 16 || !r.read(at + 8, head + 8, 8)) return "it ends inside its last box";
      size = be64(head + 8);
      if (size < 16) return "its boxes are damaged";
    } else if (size == 0) {
      size = r.size() - at;  // the last box runs to the end of the file
    } else if (size < 8) {
      return "its boxes are damaged";
    }
    if (size > r.size() - at) return "it ends inside its last box";
    at += size;
  }
  if (!index) return "it has no index (moov box): the container was never finished";
  return "";
}

// An EBML variable-length number at `at`: its value (marker kept for IDs, dropped for sizes), its
// length, and whether a size holds the "unknown" value (all ones).
struct Vint {
  std::uint64_t value = 0;
  int length = 0;
  bool unknown = false;
};
std::optional<Vint> vint(const ByteFile& r, std::uint64_t at, bool keep_marker) {
  unsigned char b[8];
  if (at >= r.size() || !r.read(at, b, 1) || b[0] == 0) return std::nullopt;
  int len = 1;
  while (!(b[0] & (0x80 >> (len - 1))))
    ++len;
  if (r.size() - at < static_cast<std::uint64_t>(len) || !r.read(at, b, static_cast<std::size_t>(len)))
    return std::nullopt;
  Vint v;
  v.length = len;
  v.value = keep_marker ? b[0] : (b[0] & (0xFF >> len));
  bool ones = (b[0] & (0xFF >> len)) == (0xFF >> len);
  for (int k = 1; k < len; ++k) {
    v.value = (v.value << 8) | b[k];
    ones = ones && b[k] == 0xFF;
  }
  v.unknown = !keep_marker && ones;
  return v;
}

// Matroska and WebM: the segment's size was written at the end, and the file holds all of it.
std::string matroska(const ByteFile& r) {
  std::uint64_t at = 0;
  while (at < r.size()) {
    const std::optional<Vint> id = vint(r, at, true);
    if (!id) return "its elements are damaged";
    const std::optional<Vint> size = vint(r, at + static_cast<std::uint64_t>(id->length), false);
    if (!size) return "it ends inside its last element";
    const std::uint64_t body = at + static_cast<std::uint64_t>(id->length + size->length);
    if (id->value == 0x18538067) {  // Segment
      if (size->unknown) return "its segment size was never written: the container was never finished";
      if (size->value > r.size() - std::min(body, r.size())) return "it ends inside its segment";
      return "";
    }
    if (size->unknown || size->value > r.size() - std::min(body, r.size()))
      return "it ends inside its header";
    at = body + size->value;
  }
  return "it has no segment: the container was never finished";
}

std::uint64_t le64(const unsigned char* p) { return (std::uint64_t{le32(p + 4)} << 32) | le32(p); }

constexpr std::string_view kSizesNeverWritten = "its sizes were never written: the file was never finished";
constexpr std::string_view kEndsBeforeItsSize = "it ends before the size its header gives";

// A chunk of a RIFF form: its id, where its body starts and the size its header gives.
struct Chunk {
  char id[4];
  std::uint64_t body = 0;
  std::uint32_t size = 0;
};
std::optional<Chunk> chunk_at(const ByteFile& r, std::uint64_t at) {
  unsigned char head[8];
  if (at > r.size() || r.size() - at < 8 || !r.read(at, head, 8)) return std::nullopt;
  Chunk c;
  std::memcpy(c.id, head, 4);
  c.body = at + 8;
  c.size = le32(head + 4);
  return c;
}

// A WAV past 4 GiB as RF64 writes it: the form's and the data's sizes are in the ds64 chunk that
// opens the form (its 32-bit fields hold 0xFFFFFFFF). Whole when the ds64 was filled in, the form
// fits the file and the data fits the form.
std::string rf64(const ByteFile& r) {
  const std::optional<Chunk> ds64 = chunk_at(r, 12);
  if (!ds64 || std::memcmp(ds64->id, "ds64", 4) != 0) return "it has no ds64 chunk: " + std::string(kSizesNeverWritten);
  unsigned char sizes[16];
  if (ds64->size < 24 || !r.read(ds64->body, sizes, sizeof sizes)) return "its ds64 chunk is damaged";
  const std::uint64_t form = le64(sizes), data = le64(sizes + 8);
  // The writer reserves the ds64 with zeros and fills it in when it finishes.
  if (form == 0) return std::string(kSizesNeverWritten);
  if (form > r.size() - 8) return std::string(kEndsBeforeItsSize);
  const std::uint64_t end = form + 8;
  std::uint64_t at = ds64->body + ds64->size + (ds64->size & 1);
  for (int chunks = 0; chunks < 10000; ++chunks) {
    const std::optional<Chunk> c = chunk_at(r, at);
    if (!c || c->body > end) return "it ends before its data";
    const bool is_data = std::memcmp(c->id, "data", 4) == 0;
    const std::uint64_t size = is_data && c->size == 0xFFFFFFFFu ? data : c->size;
    if (size > end - c->body)
      return is_data ? "its ds64 sizes are shorter than its data: the file was never finished"
                     : "its chunks run past the size its header gives";
    if (is_data) return "";
    at = c->body + size + (size & 1);
  }
  return "its chunks cannot be walked";
}

// RIFF (WAV, AVI) and RF64: the form's size was written at the end and fits the file.
std::string riff(const ByteFile& r, const unsigned char* head) {
  if (std::memcmp(head, "RF64", 4) == 0) return rf64(r);
  const std::uint32_t size = le32(head + 4);
  if (size == 0) return std::string(kSizesNeverWritten);
  if (size == 0xFFFFFFFFu) {
    // A form past 4 GiB has no 32-bit size to hold it, and a writer that does not turn it into RF64
    // leaves the field full: such a file is whole when it is really that long. A file that still
    // holds the 28-byte JUNK chunk kept for a ds64 was to become RF64 when finished, and never was.
    const std::optional<Chunk> first = chunk_at(r, 12);
    const bool ds64_place = first && std::memcmp(first->id, "JUNK", 4) == 0 && first->size == 28;
    if (r.size() - 8 < 0xFFFFFFFFu || ds64_place) return std::string(kSizesNeverWritten);
    return "";
  }
  if (std::uint64_t{size} + 8 > r.size()) return std::string(kEndsBeforeItsSize);
  return "";
}

// PNG: the chunks run to the image's end marker.
std::string png(const ByteFile& r) {
  std::uint64_t at = 8;
  for (int chunks = 0; chunks < 10000000; ++chunks) {
    unsigned char head[8];
    if (r.size() - at < 12 || !r.read(at, head, 8)) return "it ends before its end marker";
    const std::uint64_t next = at + 12 + be32(head);
    if (next > r.size()) return "it ends inside its last chunk";
    if (std::memcmp(head + 4, "IEND", 4) == 0) return "";
    at = next;
  }
  return "its chunks cannot be walked";
}

}  // namespace

std::string_view full_disk_cause(std::string_view text) {
  for (std::string_view cause : kFullDisk)
    if (text.find(cause) != std::string_view::npos) return cause;
  return {};
}

std::string drop_ffmpeg_context(std::string_view line) {
  // "[pcm_s16le @ 0x55d1c0a7e2c0] Invalid ..." (several such prefixes may stand in a row).
  while (line.starts_with("[")) {
    const std::size_t close = line.find("] ");
    if (close == std::string_view::npos || line.substr(0, close).find(" @ 0x") == std::string_view::npos)
      break;
    line.remove_prefix(close + 2);
  }
  return std::string(line);
}

std::string last_error_line(std::string_view err_text) {
  err_text = trim_end(err_text);
  while (!err_text.empty()) {
    const std::size_t nl = err_text.find_last_of("\r\n");
    const std::string_view line = trim_end(nl == std::string_view::npos ? err_text : err_text.substr(nl + 1));
    // ffmpeg's closing "Conversion failed!" names no cause: the line before it does.
    if (!line.empty() && line != "Conversion failed!") return drop_ffmpeg_context(line);
    if (nl == std::string_view::npos) break;
    err_text = trim_end(err_text.substr(0, nl));
  }
  return "";
}

namespace {

// The first line of `err_text` that `matches` once its ffmpeg context is taken off, without its end
// of line; "" when none does.
template <class Match>
std::string first_line(std::string_view err_text, Match matches) {
  std::size_t from = 0;
  while (from < err_text.size()) {
    std::size_t nl = err_text.find('\n', from);
    if (nl == std::string_view::npos) nl = err_text.size();
    std::string line = drop_ffmpeg_context(trim_end(err_text.substr(from, nl - from)));
    if (matches(line)) return line;
    from = nl + 1;
  }
  return "";
}

}  // namespace

std::string encoder_write_error(std::string_view err_text) {
  return first_line(err_text, [](std::string_view line) {
    for (std::string_view start : kWriteErrors)
      if (line.starts_with(start)) return true;
    return false;
  });
}

std::string unfinished_output(const std::filesystem::path& path) {
  const ByteFile r(path);
  if (!r.error().empty()) return "it cannot be read back (" + r.error() + ")";
  if (r.size() == 0) return "it is empty";
  std::array<unsigned char, 12> head{};
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(r.size(), head.size()));
  if (!r.read(0, head.data(), n)) return "it cannot be read back";
  if (n >= 8 && is_iso_box_type(head.data() + 4)) return iso_media(r);
  if (n >= 4 && be32(head.data()) == 0x1A45DFA3u) return matroska(r);
  if (n >= 12 && (std::memcmp(head.data(), "RIFF", 4) == 0 || std::memcmp(head.data(), "RF64", 4) == 0))
    return riff(r, head.data());
  static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 8 && std::memcmp(head.data(), kPng, 8) == 0) return png(r);
  if (n >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
    unsigned char tail[2];
    if (r.size() < 4 || !r.read(r.size() - 2, tail, 2) || tail[0] != 0xFF || tail[1] != 0xD9)
      return "it ends before its end marker";
  }
  return "";
}

EncoderEnd read_encoder_end(int exit_code, std::string_view err_text, const std::filesystem::path& output) {
  EncoderEnd end;
  if (std::string line = encoder_write_error(err_text); !line.empty()) {
    end.cause = EncoderEnd::Cause::write_error;
    end.reason = cause_of(line);
    end.disk_full = names_full_disk(line);
    end.line = std::move(line);
    return end;
  }
  if (exit_code != 0) {
    end.cause = EncoderEnd::Cause::exit_code;
    // A full disk met before any write error line (the container's header could not be written) is
    // told by its cause, not by ffmpeg's closing line about the stream.
    const std::string_view full = full_disk_cause(err_text);
    end.disk_full = !full.empty();
    if (end.disk_full) {
      end.line = first_line(err_text, [full](std::string_view line) { return line.find(full) != line.npos; });
      end.reason = std::string(full);
    } else {
      end.line = last_error_line(err_text);
      end.reason = end.line;
    }
    if (end.reason.empty()) end.reason = "the encoder exited with code " + std::to_string(exit_code);
    return end;
  }
  if (!output.empty()) {
    end.reason = unfinished_output(output);
    if (!end.reason.empty()) {
      end.cause = EncoderEnd::Cause::unfinished_output;
      return end;
    }
  }
  end.ok = true;
  return end;
}

}  // namespace platform
