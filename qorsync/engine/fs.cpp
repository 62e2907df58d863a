#include "qorsync/engine/fs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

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
  if (base.empty() || path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
  return path.size() == base.size() || base.back() == '/' || path[base.size()] == '/';
}

std::string full_path(const std::string& root, const std::string& rel) {
  if (root.empty() || root.back() == '/') return root + rel;
  return root + "/" + rel;
}

}  // namespace qorsync
