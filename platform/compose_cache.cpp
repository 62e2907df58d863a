#include "platform/compose_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/paths.h"

namespace platform {

std::filesystem::path use_compose_cache() {
  if (std::getenv("XCOMPOSECACHE")) return {};
  // libX11 keeps no cache of its own for these, so a folder made for them would stay unused.
  const uid_t uid = ::getuid();
  if (uid == 0 || uid != ::geteuid() || ::getgid() != ::getegid()) return {};
  const std::filesystem::path dir = cache_dir() / "QOR Convert" / "compose";
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return {};
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // The rules libX11 itself applies to the folder; one that breaks them it would pass over.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 022) != 0)
    return {};
  if (::setenv("XCOMPOSECACHE", dir.c_str(), 0) != 0) return {};
  return dir;
}

}  // namespace platform
