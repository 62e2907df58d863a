/*
 * Turns errno values and stat results into the engine's SyncError and FileStat, and handles folder
 * paths in two ways. resolved asks the file system and follows links, while folder_key edits the
 * text and asks only for the working folder. within compares plain strings, so both its arguments
 * have to be resolved beforehand.
 */
#include "qorsync/engine/fs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qorsync {

std::string os_error(int err, const std::string& path) {
  return std::string(std::strerror(err)) + ": " + path;
}

[[noreturn]] void fail(int err, const std::string& path) {
  throw SyncError(os_error(err, path));
}

double mtime_of(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
}

FileStat stat_of(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_size), mtime_of(st)};
}

// The path with every link resolved; empty when it cannot be.
std::string resolved(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  std::free(r);
  return out;
}

// True when resolved `path` is `base` or lies below it.
bool within(const std::string& base, const std::string& path) {
  // An empty base, which is what resolved returns on failure, contains nothing.
  if (base.empty() || path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
  // The byte after the prefix decides: with base "/data/a", "/data/ab" is refused and "/data/a/b"
  // accepted. A base of "/" already ends in the separator.
  return path.size() == base.size() || base.back() == '/' || path[base.size()] == '/';
}

std::string full_path(const std::string& root, const std::string& rel) {
  if (root.empty() || root.back() == '/') return root + rel;
  return root + "/" + rel;
}

std::string folder_key(std::string_view text) {
  if (text.empty()) return {};
  std::string path(text);
  if (path.front() != '/') {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    // Without a readable working folder the text stays relative, and so does the key.
    if (!ec) path = here.string() + "/" + path;
  }
  std::string out;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t cut = path.find('/', at);
    if (cut == std::string::npos) cut = path.size();
    const std::string_view part = std::string_view(path).substr(at, cut - at);
    if (!part.empty() && part != ".") {
      if (!out.empty() || path.front() == '/') out += '/';
      out += part;
    }
    at = cut + 1;
  }
  if (out.empty()) return path.front() == '/' ? "/" : ".";
  return out;
}

}  // namespace qorsync
